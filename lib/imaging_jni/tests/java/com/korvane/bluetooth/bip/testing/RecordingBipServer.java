package com.korvane.bluetooth.bip.testing;

import com.korvane.bluetooth.bip.BluetoothBipServer;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A server object that records every onCallback as the text
 * "code arg1 arg2 params thread" (params as Arrays.toString, or "null"), and
 * throws from onCallback when asked to.
 */
public class RecordingBipServer extends BluetoothBipServer {
    private final List<String> events = new ArrayList<>();
    public volatile boolean throwFromCallback;

    @Override
    protected void onCallback(int event, int arg1, int arg2, String[] params) {
        String text = event + " " + arg1 + " " + arg2 + " "
                + (params == null ? "null" : Arrays.toString(params)) + " "
                + Thread.currentThread().getName();
        synchronized (events) {
            events.add(text);
            events.notifyAll();
        }
        if (throwFromCallback) {
            throw new IllegalStateException("thrown by the test's onCallback");
        }
    }

    public String[] events() {
        synchronized (events) {
            return events.toArray(new String[0]);
        }
    }

    /** Waits until at least count events were recorded; false after millis. */
    public boolean awaitEvents(int count, long millis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + millis;
        synchronized (events) {
            while (events.size() < count) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) {
                    return false;
                }
                events.wait(left);
            }
            return true;
        }
    }
}
