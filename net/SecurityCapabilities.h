// Which FTP security mechanisms this system has, recorded once at start-up
// in the capabilities the shortcut and connection code asks before it
// dials a secured connection.
#pragma once

// Sets or clears kCapGSSAPI (a GSS-API library with the Kerberos 5
// mechanism) and kCapKClient (a Kerberos IV client) in SystemCapabilities.
void RecordSecurityCapabilities();
