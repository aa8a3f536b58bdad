/*
 * Decodes the two FidoNet layouts by copying fields from fixed little-endian offsets. A stored
 * message is a 190-byte header followed by its text. A packet is a 58-byte header, then type-2
 * messages (each a 34-byte fixed part and four zero-ended texts), then two zero bytes. Each reader
 * reports failure through `why` and keeps the fields it had already filled.
 */
#include "support/ftn_messages.h"

namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234. The caller must keep at + 1 inside the string.
uint16_t Word(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// A fixed field's text: up to its first zero byte.
std::string Field(const std::string& bytes, std::size_t at, std::size_t size) {
  std::string field = bytes.substr(at, size);
  // With no zero byte, find gives npos and the whole field is kept. For the .MSG text, a size of
  // npos lets the field run to the end of the bytes.
  return field.substr(0, field.find('\0'));
}

// A zero-ended text of at most `most` characters at `at`; false when it has
// no end within the packet or is longer.
bool Text(const std::string& bytes, std::size_t& at, std::size_t most, std::string& text) {
  std::size_t end = bytes.find('\0', at);
  // end - at counts characters without the zero. So a 36-character name passes a limit of 36, and
  // a 37-character one fails.
  if (end == std::string::npos || end - at > most) return false;
  text = bytes.substr(at, end - at);
  at = end + 1;
  return true;
}

}  // namespace

bool ReadStoredMessage(const std::string& bytes, StoredMessage& message, std::string& why) {
  if (bytes.size() < 190) {
    why = "a message file of " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  message.from = Field(bytes, 0, 36);
  message.to = Field(bytes, 36, 36);
  message.subject = Field(bytes, 72, 72);
  message.date = Field(bytes, 144, 20);
  uint16_t* words[] = {&message.timesRead, &message.destNode, &message.origNode, &message.cost,
                       &message.origNet,   &message.destNet,  &message.destZone, &message.origZone,
                       &message.destPoint, &message.origPoint, &message.replyTo, &message.attribute,
                       &message.nextReply};
  // The thirteen words start at byte 164 in the header's order. The last sits at 188, so they end
  // exactly at 190.
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) *words[i] = Word(bytes, 164 + 2 * i);
  message.text = Field(bytes, 190, std::string::npos);
  return true;
}

bool ReadPacket(const std::string& bytes, Packet& packet, std::string& why) {
  if (bytes.size() < 58 + 2) {
    why = "a packet of " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  packet.origNode = Word(bytes, 0);
  packet.destNode = Word(bytes, 2);
  packet.version = Word(bytes, 18);
  packet.origNet = Word(bytes, 20);
  packet.destNet = Word(bytes, 22);
  packet.password = Field(bytes, 26, 8);
  packet.capability = Word(bytes, 44);
  // The validation copy is the capability word byte-swapped.
  uint16_t validation = Word(bytes, 40);
  // If the two copies disagree, capability is cleared, so bit 0 means type 2+ only when both
  // copies agree. For example, capability 0x0001 needs a validation word of 0x0100.
  if (static_cast<uint16_t>(validation >> 8 | validation << 8) != packet.capability) packet.capability = 0;
  packet.origZone = Word(bytes, 46);
  packet.destZone = Word(bytes, 48);
  packet.origPoint = Word(bytes, 50);
  packet.destPoint = Word(bytes, 52);
  if (packet.version != 2) {
    why = "packet version " + std::to_string(packet.version);
    return false;
  }
  std::size_t at = 58;
  while (true) {
    if (at + 2 > bytes.size()) {
      why = "the packet ends without its end mark";
      return false;
    }
    uint16_t type = Word(bytes, at);
    if (type == 0) break;
    // The 34-byte fixed part must lie inside the bytes before any of it is read.
    if (type != 2 || at + 34 > bytes.size()) {
      why = "message type " + std::to_string(type) + " at byte " + std::to_string(at);
      return false;
    }
    PackedMessage message;
    message.origNode = Word(bytes, at + 2);
    message.destNode = Word(bytes, at + 4);
    message.origNet = Word(bytes, at + 6);
    message.destNet = Word(bytes, at + 8);
    message.attribute = Word(bytes, at + 10);
    message.cost = Word(bytes, at + 12);
    message.date = Field(bytes, at + 14, 20);
    at += 34;
    if (!Text(bytes, at, 36, message.to) || !Text(bytes, at, 36, message.from) ||
        !Text(bytes, at, 72, message.subject) || !Text(bytes, at, std::string::npos, message.text)) {
      why = "a message's names, subject or text run past the packet";
      return false;
    }
    packet.messages.push_back(message);
  }
  // After the loop, `at` points at the two-byte end mark, so any byte beyond it is reported as
  // extra.
  if (at + 2 != bytes.size()) {
    why = std::to_string(bytes.size() - at - 2) + " bytes after the packet's end mark";
    return false;
  }
  return true;
}
