package com.korvane.bluetooth.bip;

/** An answer to an authentication challenge; UserId at most 20 bytes, Passwd at most 16. */
public class AuthInfo {
    public boolean bAuth;
    public String UserId;
    public String Passwd;
}
