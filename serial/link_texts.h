#pragma once

// What the serial link tells the operator, word for word as operators and
// their documents know it. Each shows in a box; when is said beside it.
namespace linkText {

// Opening: the event that paces the monitor could not be made.
inline constexpr char kCreateEventFailed[] = "CreateEvent Error!";
// Opening: the port is missing, busy, not a serial port or not permitted.
inline constexpr char kOpenFailed[] = "串口打开失败!";
// Opening: the watch for input could not be switched on.
inline constexpr char kWatchFailed[] = "SetCommMask Error !";
// Opening: the monitor thread could not be started (a box owned by the window).
inline constexpr char kNoThread[] = "No CreateThread!";
// Monitor: its wake-up object could not be made; it ends.
inline constexpr char kWaiterFailed[] = "overlapped.Event Create Error !";
// Monitor: a notification could not be queued for the window; it ends.
inline constexpr char kPostFailed[] = "PostMessage Error !";
// Read-out: the count of queued bytes could not be had, or the link broke
// while a notification was queued.
inline constexpr char kStatusFailed[] = "ClearCommError !";
// Read-out: reading the queued bytes failed; the link shuts down.
inline constexpr char kReadFailed[] = "ReadFile Error!";
// Sending: the frame did not go out; the link shuts down (information box).
inline constexpr char kWriteFailed[] = "发送数据出错";

} // namespace linkText
