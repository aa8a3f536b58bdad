// FidoNet messages as a mailer sees them, read back for the tests: the
// stored message the door files (FTS-0001 .MSG) and the packet a mailer
// packs it into for another node (FTS-0001 type 2 packet with the type 2+
// header of FSC-0039/FSC-0048). Numbers are little-endian throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A .MSG file: the 190-byte header and the text up to its first zero byte.
struct StoredMessage {
  std::string from, to, subject, date;  // each up to its first zero byte
  uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0, replyTo = 0, attribute = 0, nextReply = 0;
  std::string text;
};

// False, with why, when `bytes` is shorter than a header.
bool ReadStoredMessage(const std::string& bytes, StoredMessage& message, std::string& why);

// One message in a packet.
struct PackedMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0, cost = 0;
  std::string date;  // the 20-byte field up to its zero byte
  std::string to, from, subject, text;
};

struct Packet {
  uint16_t origZone = 0, origNet = 0, origNode = 0, origPoint = 0;
  uint16_t destZone = 0, destNet = 0, destNode = 0, destPoint = 0;
  uint16_t version = 0;     // 2
  uint16_t capability = 0;  // bit 0: a type 2+ header
  std::string password;
  std::vector<PackedMessage> messages;
};

// False, with why, when `bytes` is not one whole packet (its header, its
// messages, the two zero bytes that end it and nothing after them).
bool ReadPacket(const std::string& bytes, Packet& packet, std::string& why);
