// A caller's line on a plain descriptor, or a read and a write descriptor:
// a pty, a socket, the door's standard input and output, a pipe pair.
// The base of the serial and telnet lines, which add to it.
#pragma once

#include <termios.h>

#include "driver/platform/lines/caller_line.h"

class DescriptorLine : public CallerLine {
 public:
  // `in` and `out` may be one descriptor; `owned` ones were opened by the
  // door and are closed with the line, the others are the BBS's and never
  // closed or shut down.
  DescriptorLine(int in, int out, bool owned);
  ~DescriptorLine() override;

  void TakeOver() override;
  void HandBack() override;
  int Read(uint8_t* into, int room) override;
  int Write(const uint8_t* bytes, int length) override;
  int ReadDescriptor() const override { return in_; }
  int WriteDescriptor() const override { return out_; }
  LineKind kind() const override { return kind_; }

 protected:
  // Throws away what the line held before the door took it.
  virtual void DiscardWaiting();
  int ReadBytes(uint8_t* into, int room);

  int in_, out_;
  bool owned_;
  LineKind kind_;  // of the read descriptor
  bool terminal_;

 private:
  // What TakeOver found on one descriptor, all read before anything
  // changed: fds 0 and 1 may share one open file description, so a flag
  // set through one shows through the other.
  struct Saved {
    int fd = -1;
    int flags = -1;  // -1: flags left alone
    bool hasTermios = false;
    termios settings = {};
  };
  Saved saved_[2];
  int savedCount_ = 0;
  bool inSocket_, outSocket_;
};

// True when both descriptors are one terminal device.
bool SameTerminal(int a, int b);
