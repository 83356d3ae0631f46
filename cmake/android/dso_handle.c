// What the platform's start files give every library and program on the
// device, for the link check of the bionic build (never run): the module's
// own handle, with which its static destructors are registered.
__attribute__((visibility("hidden"))) void* __dso_handle = &__dso_handle;
