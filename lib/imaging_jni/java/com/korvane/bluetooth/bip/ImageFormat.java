package com.korvane.bluetooth.bip;

/** One image format the responder accepts. */
public class ImageFormat {
    public String Encoding;
    public int Width;
    public int Height;
    public int Width2;
    public int Height2;
    public int Size;
}
