package com.korvane.bluetooth.bip;

/**
 * An image to push. Paths are at most 255 bytes in modified UTF-8, Version
 * at most 10 and Encoding at most 30 bytes; longer strings are cut.
 */
public class BipImage {
    public String DirName;
    public String FileName;
    public String ThumbnailFullPath;
    public String Version;
    public String Encoding;
    public int ObjectSize;
    public int Width;
    public int Height;
    public int Width2;
    public int Height2;
}
