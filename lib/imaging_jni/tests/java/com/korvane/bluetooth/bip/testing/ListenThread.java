package com.korvane.bluetooth.bip.testing;

import com.korvane.bluetooth.bip.BluetoothBipServer;

/** Runs startListenNative on a Java thread of its own. */
public class ListenThread extends Thread {
    private final BluetoothBipServer server;
    private volatile int result = -1;

    public ListenThread(BluetoothBipServer server) {
        super("bip-listen");
        this.server = server;
        setDaemon(true);
    }

    @Override
    public void run() {
        result = server.startListenNative() ? 1 : 0;
    }

    /** 1 or 0 for the loop's result; -1 when it still runs after millis. */
    public int awaitResult(long millis) throws InterruptedException {
        join(millis);
        return isAlive() ? -1 : result;
    }
}
