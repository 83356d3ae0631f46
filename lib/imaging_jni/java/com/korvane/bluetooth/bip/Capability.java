package com.korvane.bluetooth.bip;

/** The responder's capabilities: a preferred format and up to 20 accepted formats. */
public class Capability {
    public ImageDescriptor PreferFormat;
    public ImageFormat[] ImageFormats;
    public int NumImageFormats;
}
