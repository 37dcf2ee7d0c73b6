#include "platform/OpenTransport/OTErrors.h"

#include <cerrno>

namespace {

struct ErrnoPair {
  int linux_number;
  SInt32 bsd_number;
};

// The one table from Linux to BSD error numbers. Numbers 1 to 34 are the
// same on both systems, but for EAGAIN (11 here) and EDEADLK (11 there).
constexpr ErrnoPair kErrnoTable[] = {
    {EDEADLK, 11},         {EAGAIN, 35},       {EINPROGRESS, 36},      {EALREADY, 37},     {ENOTSOCK, 38},
    {EDESTADDRREQ, 39},    {EMSGSIZE, 40},     {EPROTOTYPE, 41},       {ENOPROTOOPT, 42},  {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45},   {EPFNOSUPPORT, 46},     {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},   {ENETDOWN, 50},     {ENETUNREACH, 51},      {ENETRESET, 52},    {ECONNABORTED, 53},
    {ECONNRESET, 54},      {ENOBUFS, 55},      {EISCONN, 56},          {ENOTCONN, 57},     {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59},    {ETIMEDOUT, 60},    {ECONNREFUSED, 61},     {ELOOP, 62},        {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},       {EHOSTUNREACH, 65}, {ENOTEMPTY, 66},        {EUSERS, 68},       {EDQUOT, 69},
    {ESTALE, 70},          {ENOLCK, 77},       {ENOSYS, 78},           {EOVERFLOW, 84},    {ECANCELED, 89},
    {EIDRM, 90},           {ENOMSG, 91},       {EILSEQ, 92},           {EBADMSG, 94},      {ENOLINK, 97},
    {EPROTO, 100},         {ETIME, 101},       {ENOTRECOVERABLE, 104}, {EOWNERDEAD, 105},
};

}  // namespace

SInt32 OTBSDErrorNumber(int linux_errno) {
  for (const ErrnoPair& pair : kErrnoTable)
    if (pair.linux_number == linux_errno) return pair.bsd_number;
  if (linux_errno >= 0 && linux_errno <= 34) return linux_errno;
  // EIO stands for whatever has no counterpart.
  return EIO;
}

OSStatus OTStatusFromErrno(int linux_errno) {
  if (linux_errno == 0) return 0;
  return -3199 - OTBSDErrorNumber(linux_errno);
}

int OTErrnoFromStatus(OSStatus status) {
  const SInt32 bsd_number = -3199 - status;
  if (bsd_number <= 0 || bsd_number > 105) return 0;
  for (const ErrnoPair& pair : kErrnoTable)
    if (pair.bsd_number == bsd_number) return pair.linux_number;
  // Below 35 the numbers agree, but for 11, which is EDEADLK above.
  return bsd_number <= 34 ? int(bsd_number) : 0;
}
