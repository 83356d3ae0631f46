package com.korvane.bluetooth.bip.testing;

import java.lang.ref.WeakReference;

/** Helpers the native tests call into. */
public final class TestSupport {
    private TestSupport() {}

    /** Loads a library on behalf of the application class loader. */
    public static void load(String path) {
        System.load(path);
    }

    /** True when the object behind ref is collected after a few collections. */
    public static boolean collected(WeakReference<?> ref) throws InterruptedException {
        for (int i = 0; i < 20 && ref.get() != null; ++i) {
            System.gc();
            Thread.sleep(10);
        }
        return ref.get() == null;
    }
}
