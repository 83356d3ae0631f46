package com.korvane.bluetooth.bip;

/**
 * Java peer of libimaging_jni: the Basic Imaging Profile service in both
 * roles. The native methods are registered by the library when it is loaded.
 *
 * <p>Order of use: {@link #classInitNative} once per process, then
 * {@link #initializeDataNative}, {@link #enableServiceNative},
 * {@link #startListenNative} on a thread of its own (it blocks for the life
 * of the service), the role methods from other threads,
 * {@link #stopListenNative} to end the listening thread,
 * {@link #disableServiceNative} and {@link #cleanupDataNative}.
 *
 * <p>Profile events arrive through {@link #onCallback} on the listening
 * thread (or another thread of the profile library).
 */
public class BluetoothBipServer {
    /** Receives the profile events. */
    public interface EventListener {
        void onEvent(int event, String[] params);
    }

    /** Handle of the native record; 0 when there is none. Kept by the library. */
    private int mNativeData;

    private volatile EventListener mListener;

    public void setEventListener(EventListener listener) {
        mListener = listener;
    }

    /**
     * Called by the library once per profile event: the event code (0 to
     * 255), two zeros, and the event's parameters (null when it has none).
     */
    protected void onCallback(int event, int arg1, int arg2, String[] params) {
        EventListener listener = mListener;
        if (listener != null) {
            listener.onEvent(event, params);
        }
    }

    // Lifecycle.
    public static native void classInitNative();
    public native void initializeDataNative();
    public native void cleanupDataNative();
    public native boolean enableServiceNative();
    public native boolean startListenNative();
    public native boolean stopListenNative();
    public native void disableServiceNative();

    // Initiator role; the address is text such as "12:34:56:78:9A:BC".
    public native boolean bipiEnableNative();
    public native boolean bipiDisableNative();
    public native boolean bipiDisconnectNative(String address);
    public native boolean bipiGetCapabilityReqNative(String address);
    public native boolean bipiPushImageNative(String address, BipImage image);
    public native boolean bipiPushThumbnailNative(String address, BipImage image);
    /** Answers an authentication challenge; responder chooses the role. */
    public native boolean bipAuthRspNative(AuthInfo auth, boolean responder);

    // Responder role.
    public native boolean biprEnableNative(String rootPath);
    public native boolean biprDisableNative();
    public native boolean biprDisconnectNative();
    public native boolean biprAuthorizeRspNative(int response);
    public native boolean biprGetCapabilityRspNative(int response, Capability capability);
    public native boolean biprAccessRspNative(int response, int access, String path);
    public native void biprObjRename(String newName);
}
