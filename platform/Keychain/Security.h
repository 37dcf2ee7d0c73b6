// The keychain of the old platform, over the desktop's secret store (the
// Secret Service, through libsecret). Internet passwords are items of the
// network-password schema "org.gnome.keyring.NetworkPassword" (user, server,
// object = path, protocol, port, authtype, domain), so other programs and
// secret-tool see them. Keychains and items are Core Foundation objects.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

typedef const struct __SecKeychain* SecKeychainRef;
typedef const struct __SecKeychainItem* SecKeychainItemRef;
typedef FourCharCode SecProtocolType;
typedef FourCharCode SecAuthenticationType;
typedef FourCharCode SecKeychainAttrType;
typedef FourCharCode SecItemClass;

enum : SecProtocolType {
  kSecProtocolTypeAny = 0,
  kSecProtocolTypeFTP = FOUR_CHAR_CODE("ftp "),
  kSecProtocolTypeFTPAccount = FOUR_CHAR_CODE("ftpa"),
  kSecProtocolTypeSSH = FOUR_CHAR_CODE("ssh "),
};

enum : SecAuthenticationType {
  kSecAuthenticationTypeAny = 0,
  kSecAuthenticationTypeDefault = FOUR_CHAR_CODE("dflt"),
};

// Attributes kept on an item besides its criteria.
enum : SecKeychainAttrType {
  kSecCreatorItemAttr = FOUR_CHAR_CODE("crtr"),
  kSecTypeItemAttr = FOUR_CHAR_CODE("type"),
  kSecCustomIconItemAttr = FOUR_CHAR_CODE("cusi"),
};

enum : OSStatus {
  errSecNotAvailable = -25291,  // no secret store can be reached
  errSecAuthFailed = -25293,
  errSecNoSuchKeychain = -25294,
  errSecDuplicateItem = -25299,
  errSecItemNotFound = -25300,
  errSecInteractionNotAllowed = -25308,
  errSecNoDefaultKeychain = -25307,
};

struct SecKeychainAttribute {
  SecKeychainAttrType tag;
  UInt32 length;
  void* data;
};

struct SecKeychainAttributeList {
  UInt32 count;
  SecKeychainAttribute* attr;
};

struct SecKeychainAttributeInfo {
  UInt32 count;
  UInt32* tag;
  UInt32* format;
};

CFTypeID SecKeychainGetTypeID();
CFTypeID SecKeychainItemGetTypeID();

// The user's default collection. errSecNotAvailable without a secret store,
// errSecNoDefaultKeychain when the store has no default collection.
OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain);

// keychainOrArray null searches every collection. A string of length 0, port
// 0, protocol and authentication type 0 match anything. passwordData, when
// asked for, is freed with SecKeychainItemFreeContent.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength, const char* serverName,
                                         UInt32 securityDomainLength, const char* securityDomain,
                                         UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);

// errSecDuplicateItem when the keychain holds an item of exactly these
// criteria already.
OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength, const char* serverName,
                                        UInt32 securityDomainLength, const char* securityDomain,
                                        UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef);

// info may ask for 'crtr', 'type' and 'cusi' and the criteria's tags; the
// list and the data are freed with SecKeychainItemFreeAttributesAndData.
OSStatus SecKeychainItemCopyAttributesAndData(SecKeychainItemRef item, SecKeychainAttributeInfo* info,
                                              SecItemClass* itemClass, SecKeychainAttributeList** attrList,
                                              UInt32* length, void** outData);
OSStatus SecKeychainItemFreeAttributesAndData(SecKeychainAttributeList* attrList, void* data);
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

// Changes the listed attributes and, when data is given, the password.
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef item, const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data);

// Removes the item from its collection.
OSStatus SecKeychainItemDelete(SecKeychainItemRef item);

// Generic passwords (settings such as the proxy password): items of the
// schema "com.tallowin.Quolt.Password" named by service and account.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength, const char* serviceName,
                                        UInt32 accountNameLength, const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef);
OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength, const char* serviceName,
                                       UInt32 accountNameLength, const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);
