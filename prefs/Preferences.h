// Every setting of the application, in the order in which they are built
// (which is also the order of loading and saving).
#pragma once

#include "prefs/Preference.h"

// Types by their sizes in the settings: long is 32 bits, as stored.
using PrefLong = SInt32;
using PrefULong = UInt32;
using PrefLongLong = SInt64;

// The number at the end of a line is the place in the build order, not a resource ID. That order
// comes from the definitions in Preferences.cpp and not from these declarations, so a new setting
// must go in at the same place in both lists and the later numbers must move up.
extern Preference<SInt16> NewLineStyle;                                      // 1
extern Preference<bool> TickleDuringTransfers;                               // 2
extern Preference<SInt16> DelayBetweenTransfers;                             // 3
extern Preference<SInt16> CacheTimeout;                                      // 4
// Shows the difference between the two kinds of number: fifth in the order, but resource 12.
extern Preference<bool> TickleServer;                                        // 5
// Getting this value may create a folder on disk, if no place before the last one in its chain has
// an answer.
extern Preference<Utilities::Alias> DownloadFolder;                          // 6
extern Preference<bool> DisplayMessages;                                     // 7
extern Preference<bool> UseTypeImage;                                        // 8
extern Preference<bool> OmitDotFiles;                                        // 9
extern Preference<std::string> DefaultFont;                                  // 10
extern Preference<SInt16> DefaultFontSize;                                   // 11
// Negative widths fail the check, but 0 passes, so code that divides by the width has to allow for
// it.
extern Preference<SInt16> DefaultTabWidth;                                   // 12
// Here the window positions begin. Compare with an all-zero Rect before placing a window, because
// that is what a position never saved looks like.
extern Preference<Rect> TranscriptWindowPosition;                            // 13
extern Preference<Rect> TransferWindowPosition;                              // 14
extern Preference<Rect> TextWindowPosition;                                  // 15
extern Preference<Rect> InfoWindowPosition;                                  // 16
extern Preference<Rect> ConnectWindowPosition;                               // 17
extern Preference<Rect> PreferencesWindowPosition;                           // 18
extern Preference<Rect> ShortcutListWindowPosition;                          // 19
extern Preference<Rect> ShortcutEditorWindowPosition;                        // 20
extern Preference<Rect> FindWindowPosition;                                  // 21
extern Preference<Rect> EnterLongNameWindowPosition;                         // 22
extern Preference<Rect> MirrorWindowPosition;                                // 23
extern Preference<Rect> MediaWindowPosition;                                 // 24
extern Preference<bool> TranscriptVisible;                                   // 25
// On by default, while TranscriptVisible before it is off, although both come from the same
// resource.
extern Preference<bool> ShortcutListVisible;                                 // 26
extern Preference<bool> TransferWindowExpanded;                              // 27
extern Preference<bool> ShowConnectWindow;                                   // 28
extern Preference<SInt16> DefaultBinaryUploadFormat;                         // 29
extern Preference<UInt16> DataPortMin;                                       // 30
// Unsigned because its default, 65535, is the highest port number and would not fit in an SInt16.
extern Preference<UInt16> DataPortMax;                                       // 31
extern Preference<SInt16> DefaultDownloadMode;                               // 32
extern Preference<bool> PreferPassiveMode;                                   // 33
extern Preference<bool> PreferEpsv;                                          // 34
// Turning this off changes what happens with ssh hosts that are not yet known, so the default of
// true should stay.
extern Preference<bool> AskAboutUnknownHosts;                                // 35
extern Preference<bool> UseSocksGateway;                                     // 36
extern Preference<std::string> SocksGateway;                                 // 37
extern Preference<UInt16> SocksGatewayPort;                                  // 38
extern Preference<UInt16> SocksVersion;                                      // 39
extern Preference<bool> UseProxyServer;                                      // 40
extern Preference<std::string> ProxyServer;                                  // 41
extern Preference<std::string> ProxyUsername;                                // 42
// The only setting whose chain starts with a secret store. It is therefore read when first asked
// for, not with the others at start-up, and the first use may be the moment when the store is
// opened.
extern Preference<std::string> ProxyPassword;                                // 43
extern Preference<SInt16> ProxyType;                                         // 44
extern Preference<PrefLong> MaxCacheSize;                                    // 45
extern Preference<bool> OverwriteFiles;                                      // 46
extern Preference<bool> CaseSensitiveNames;                                  // 47
extern Preference<bool> FoldersFirstSorting;                                 // 48
// Do not compare this with a fixed font name to find out whether it is the default, as the default
// can be translated.
extern Preference<std::string> DefaultShortcutListFont;                      // 49
extern Preference<SInt16> DefaultShortcutListFontSize;                       // 50
extern Preference<std::string> DefaultTransferWindowFont;                    // 51
extern Preference<SInt16> DefaultTransferWindowFontSize;                     // 52
extern Preference<bool> EncodedNames;                                        // 53
extern Preference<bool> PowerUserAsync;                                      // 54
extern Preference<std::string> DefaultShortcut;                              // 55
extern Preference<bool> MysteryItemsAreFiles;                                // 56
// Separate from DownloadFolder: this one is on by default, and asking for it does not look for the
// folder.
extern Preference<bool> UseDownloadFolder;                                   // 57
extern Preference<std::string> DontProxyList;                                // 58
extern Preference<bool> IgnoreCache;                                         // 59
extern Preference<bool> AutoCheckForUpdates;                                 // 60
extern Preference<double> AutoUpdateCheckInterval;                           // 61
// A double, like the other two update times, with 0.0 as the value when no check has been
// recorded.
extern Preference<double> UpdateLastCheck;                                   // 62
extern Preference<double> UpdateSuccessfulCheck;                             // 63
extern Preference<double> UpdateNextCheck;                                   // 64
// Has no place to be saved: its chain is a read-only constant.
extern Preference<PrefLong> TransferBufferSize;                              // 65
extern Preference<bool> UseStouByDefault;                                    // 66
// The value is a number from 0 to 4, not a set of independent flags: 4 is permitted but 5, which
// is 4 + 1, is not.
extern Preference<PrefLong> NotifyOptions;                                   // 67
extern Preference<std::string> NotifySound;                                  // 68
extern Preference<bool> NotifyBlinkIcon;                                     // 69
// Two layouts that differ only in sort order count as equal, so reversing a sort is not by itself
// a change worth saving.
extern Preference<Utilities::DataBrowserLayout> TransferWindowColumnLayout;  // 70
extern Preference<bool> FancyTransfers;                                      // 71
extern Preference<bool> SkeyMD5;                                             // 72
extern Preference<bool> NoAdat;                                              // 73
extern Preference<bool> NoMacb;                                              // 74
extern Preference<bool> NoMdtm;                                              // 75
extern Preference<bool> UnixListDashAL;                                      // 76
// Can be 0, which is also the default, so a caller has to work with no delay at all.
extern Preference<PrefLong> RetryDelay;                                      // 77
extern Preference<bool> DontUploadDotFiles;                                  // 78
extern Preference<bool> NewConnectionExpanded;                               // 79
extern Preference<bool> TextModeEditTransfers;                               // 80
// Always starts as true, for the same reason that TransferBufferSize is fixed.
extern Preference<bool> KeepAliveWithPwd;                                    // 81
extern Preference<bool> DontPreserveDates;                                   // 82
extern Preference<bool> WarnInsecurePassword;                                // 83
extern Preference<bool> WarnCleartextSecureServer;                           // 84
// On by default, unlike the two warnings before it, which a user must switch on.
extern Preference<bool> StrictCheckProtLevel;                                // 85
extern Preference<bool> ForwardableCredentials;                              // 86
extern Preference<bool> SendDummyPass;                                       // 87
extern Preference<bool> UseGSSChannelBindings;                               // 88
// Remembered while the program runs and then forgotten.
extern Preference<PrefULong> PreferencesWindowPane;                          // 89
extern Preference<bool> RecordWindowMovement;                                // 90
extern Preference<bool> UploadShowHidden;                                    // 91
extern Preference<bool> UseDataConnectionMagic;                              // 92
// Has four permitted values, 0 to 3, one more than NewLineStyle.
extern Preference<SInt16> SFTPUploadTextEOLStyle;                            // 93
// Which values pass depends on the encodings available where the program runs, so one saved on one
// machine may not be accepted on another.
extern Preference<PrefULong> PreferredEncoding;                              // 94
// No limit is checked: 0 and very large numbers both reach the code that uses it.
extern Preference<PrefULong> MaxRecentConnections;                           // 95
extern Preference<bool> HaveAutomaticallyImportedShortcuts;                  // 96
extern Preference<bool> LowerCaseVMSNames;                                   // 97
extern Preference<bool> ShowVMSVersionNumbers;                               // 98
// The stream log settings last for one run, so a log must be asked for again each time.
extern Preference<bool> StreamLogPlayback;                                   // 99
extern Preference<bool> StreamLogRecording;                                  // 100
// An empty name means that no file has been chosen.
extern Preference<FSSpec> StreamLogFile;                                     // 101
// From here to the end of the numbered settings, the first place is the old preferences file,
// which is read-only. Treat these as values to read, and do not assign to them as if they could be
// saved.
extern Preference<PrefULong> TextApplicationCreator;                         // 102
extern Preference<std::string> TextEditorName;                               // 103
extern Preference<PrefULong> TextEditorCreator;                              // 104
extern Preference<std::string> ImageEditorName;                              // 105
extern Preference<PrefULong> ImageEditorCreator;                             // 106
extern Preference<PrefULong> DataApplicationCreator;                         // 107
// Off by default, like AppendDataExtension, while the two settings between them are on.
extern Preference<bool> AppendTextExtension;                                 // 108
extern Preference<bool> AppendBinHexExtension;                               // 109
extern Preference<bool> AppendMacBinaryExtension;                            // 110
extern Preference<bool> AppendDataExtension;                                 // 111
// The decoding settings are independent of one another, so switching one format off leaves the
// rest as they were.
extern Preference<bool> AutoDecodeStuffIt;                                   // 112
extern Preference<bool> AutoDecodeMacHost;                                   // 113
extern Preference<bool> AutoDecodeMacBinary;                                 // 114
extern Preference<bool> AutoDecodeAppleSingle;                               // 115
extern Preference<bool> AutoDecodeBinHex;                                    // 116

// After the table: whether the hidden Debug menu shows ('SDM!' switches it).
extern Preference<bool> DebugMenuVisible;
