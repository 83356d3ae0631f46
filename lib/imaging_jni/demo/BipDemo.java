package com.korvane.bluetooth.bip.demo;

import com.korvane.bluetooth.bip.BipImage;
import com.korvane.bluetooth.bip.BluetoothBipServer;

import java.util.Arrays;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A short run of the imaging service against a running stack server: loads
 * libimaging_jni, enables the service, listens on a thread of its own, waits
 * for one event from the stack server, enables the initiator and pushes an
 * image (printing the events that follow), then ends the listening thread
 * with the wake-up.
 *
 * <p>Usage: BipDemo [library path] (default: System.loadLibrary("imaging_jni")).
 */
public final class BipDemo {
    private static final long EVENT_WAIT_SECONDS = 10;

    private BipDemo() {}

    public static void main(String[] args) throws InterruptedException {
        if (args.length > 0) {
            System.load(args[0]);
        } else {
            System.loadLibrary("imaging_jni");
        }
        BluetoothBipServer.classInitNative();
        BluetoothBipServer server = new BluetoothBipServer();
        BlockingQueue<String> events = new LinkedBlockingQueue<>();
        server.setEventListener((event, params) -> {
            String text = "event " + event + " params " + Arrays.toString(params)
                    + " on thread " + Thread.currentThread().getName();
            System.out.println("onCallback: " + text);
            events.add(text);
        });

        server.initializeDataNative();
        if (!server.enableServiceNative()) {
            System.out.println("enableServiceNative failed: is the stack server running?");
            server.cleanupDataNative();
            System.exit(1);
        }
        boolean[] listenResult = new boolean[1];
        Thread listener = new Thread(() -> listenResult[0] = server.startListenNative(), "bip-listen");
        listener.start();
        System.out.println("listening; waiting for an event from the stack server");
        System.out.flush();

        if (events.poll(EVENT_WAIT_SECONDS, TimeUnit.SECONDS) == null) {
            System.out.println("no event within " + EVENT_WAIT_SECONDS + " s");
        }

        System.out.println("bipiEnableNative: " + server.bipiEnableNative());
        BipImage image = new BipImage();
        image.DirName = "/sdcard/DCIM/Camera";
        image.FileName = "IMG_0001.jpg";
        image.ThumbnailFullPath = "/sdcard/DCIM/.thumbnails/IMG_0001.jpg";
        image.Version = "1.0";
        image.Encoding = "JPEG";
        image.ObjectSize = 183214;
        image.Width = 1280;
        image.Height = 960;
        System.out.println("bipiPushImageNative: "
                + server.bipiPushImageNative("12:34:56:78:9A:BC", image));
        // The stack server confirms both requests.
        for (int i = 0; i < 2; ++i) {
            if (events.poll(3, TimeUnit.SECONDS) == null) {
                System.out.println("no confirmation from the stack server");
                break;
            }
        }

        System.out.println("stopListenNative: " + server.stopListenNative());
        listener.join(5000);
        System.out.println("startListenNative returned " + listenResult[0]);
        server.disableServiceNative();
        server.cleanupDataNative();
    }
}
