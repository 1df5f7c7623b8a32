#pragma once
// Wire form of the control channel (internal to this folder).
//
// Every message is a ClientMessage of type _GLASSWING_CONTROL, format 32, sent with an
// empty event mask so that the X server hands it to the client that created the
// destination window and nobody else.
//   l[0]  message code
//   KeyDown      l[1] key code (16 bits), l[2] window to acknowledge to, l[3] serial
//   KeyDownDone  l[1] key code, l[2] the window that handled it, l[3] the serial echoed
//   Activate     nothing else
// A window that takes these messages carries the property _GLASSWING_CONTROL (CARDINAL)
// holding kProtocolVersion, so senders can tell it from a stranger with the same title.
namespace os::protocol {

inline constexpr char kAtomName[] = "_GLASSWING_CONTROL";
inline constexpr long kProtocolVersion = 1;

enum Code : long {
    Activate = 0x0006,
    KeyDown = 0x0100,
    KeyDownDone = 0x8100,
};

}  // namespace os::protocol
