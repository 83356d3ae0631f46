package com.korvane.bluetooth.bip;

/** The preferred image format of a capability answer. */
public class ImageDescriptor {
    public String Version;
    public String Encoding;
    public int Width;
    public int Height;
    public int Width2;
    public int Height2;
    public int Size;
    public int Transform;
}
