// Local stream sockets, for a running tp5-send to be asked about itself:
// the owner listens and answers without ever waiting, a client connects,
// asks one line and reads one answer, each wait with a limit (POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tp5::io {

// Listens on path with a short queue, non-blocking: a socket that only its
// owner and the members of group (where it is not -1) may connect to (mode
// 0660). What was left at path by a process that ended is replaced. -1,
// with error the platform's code, when it cannot.
int listenLocal(const std::string& path, long group, int& error);

// The next connection waiting on listener, non-blocking; -1 when none is.
int acceptLocal(int listener);

// Connects to the socket at path within timeoutMs, giving up once stop
// (when given) says so; the connected, non-blocking socket, or -1 with
// error (ETIMEDOUT when the time ran out, EINTR after a stop).
int connectLocal(const std::string& path, int timeoutMs, bool (*stop)(), int& error);

// Sends what fd takes of text now without waiting, up to its end; the
// bytes taken, or -1 where the other end is gone.
long sendNow(int fd, const std::string& text);

// Reads what fd holds now without waiting, at most size bytes; the bytes
// read, 0 at the other end's close, -1 when nothing is there (or it failed:
// error says which, 0 for nothing there).
long receiveNow(int fd, char* data, std::size_t size, int& error);

// Waits at most timeoutMs for fd to have something to read, or the other
// end to close; false when the time ran out or stop said so.
bool waitReadable(int fd, int timeoutMs, bool (*stop)());

// Closes a socket of these.
void closeLocal(int fd);

// A set of sockets to wake for: one descriptor that has something to read
// whenever one of them does (epoll), for a sleep to wait on beside its
// timer; -1 when it cannot be had.
int newWakeSet();

// Adds fd to set, or takes it out again; false when that failed.
bool addToWakeSet(int set, int fd);
void removeFromWakeSet(int set, int fd);

// Up to size of the sockets of set that have something to read now (or
// whose other end closed), without waiting; how many.
int readyInWakeSet(int set, int* fds, int size);

// A timer for a wake set: once armed, it has something to read after its
// time on the monotonic clock, until it is read; -1 when it cannot be had.
int newWakeTimer();

// Arms timer to go off in ms (at least 1), or with ms 0 not at all; reads
// what it had.
void armWakeTimer(int timer, std::int64_t ms);

} // namespace tp5::io
