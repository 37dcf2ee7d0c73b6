// The RFC 2228 security state of one FTP session: the GSS-API context and
// what its exchange needs, the text of protected replies not yet handed
// out, and the readers of protected data blocks. Only the security and
// protected-data code of the FTP object sees it.
#pragma once

#include "net/GSSAPILibrary.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "platform/KClient/KClient.h"
#include "prefs/Preference.h"

#include <string>
#include <vector>

// The password sent when a Kerberos log-in has none: the server's own
// check has already been made by the security exchange.
extern Preference<std::string> SecurityLoginPassword;

// Frees what GSS-API allocated for the buffer and empties it. A buffer
// holding something came from the library, which is therefore loaded.
inline void ReleaseBuffer(gss_buffer_desc* buffer) {
  if (buffer->value != nullptr) {
    OM_uint32 minor = 0;
    LoadedGSSAPI()->release_buffer(&minor, buffer);
  }
  buffer->value = nullptr;
  buffer->length = 0;
}

struct FTPSecurityState {
  ~FTPSecurityState();

  // One reader of protected blocks: the file data's or the listing's.
  struct BlockReader {
    enum State : SInt16 { kStart = 0, kGathering = 1, kComplete = 2, kDelivering = 3 };
    SInt16 state = kStart;
    std::vector<UInt8> incoming;  // a block being gathered, and what came after it
    size_t fill = 0;
    std::vector<UInt8> plain;  // the unwrapped data of the current block
    size_t delivered = 0;
    std::string line;         // a listing line whose end has not come yet
    bool discarding = false;  // the rest of an over-long listing line is being dropped
    void Reset();
  };

  // The exchange.
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  gss_channel_bindings_struct bindings{};
  // Room for an IPv6 address; an IPv4 one takes the first 4 bytes.
  UInt8 initiator_address[16] = {};
  UInt8 acceptor_address[16] = {};
  int service_index = 0;
  bool first_call = true;
  // A server that answers every token with 535 gets one fresh token, not an endless exchange.
  bool fresh_token_sent = false;
  // The confidentiality state of the last command wrap.
  int command_conf = 0;
  KClientSession kclient = nullptr;

  // Protected reply text decoded but not yet handed out, lines ended by LF.
  std::string decoded;

  BlockReader data_reader;
  BlockReader line_reader;
  bool final_block_sent = false;

  void ReleaseContext();

  // gss_wrap and gss_unwrap on the context. Without one (protection asked
  // for although no exchange made it) they fail as the library does then.
  OM_uint32 Wrap(OM_uint32* minor, int conf_req, gss_buffer_t in, int* conf, gss_buffer_t out) const;
  OM_uint32 Unwrap(OM_uint32* minor, gss_buffer_t in, gss_buffer_t out, int* conf) const;
};
