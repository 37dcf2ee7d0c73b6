/*
 * Turns an FTP proxy kind into its pop-up command by table, kind 1 at index 0.
 */
#include "windows/prefs/ProxyTypeToCommand.h"

namespace {

// The commands' first character is the Mac Roman pi.
constexpr UInt32 Pi(char b, char c, char d) {
  // The UInt8 casts keep a negative char from spreading its sign over the higher bytes.
  return (UInt32(0xB9) << 24) | (UInt32(UInt8(b)) << 16) | (UInt32(UInt8(c)) << 8) | UInt32(UInt8(d));
}

}  // namespace

UInt32 ProxyTypeToCommand(SInt16 type) {
  static constexpr UInt32 kCommands[] = {Pi('H', 'S', 'T'), Pi('L', ',', 'U'), Pi('O', 'P', 'N'), Pi(' ', ' ', ' '),
                                         Pi('U', ' ', ' '), Pi('P', '@', 'H'), Pi('U', '@', 'H'), Pi('U', 'P', 'H')};
  if (type >= 1 && type <= 8) return kCommands[type - 1];
  return kCommands[4];
}
