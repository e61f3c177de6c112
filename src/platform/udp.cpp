// POSIX UDP sockets for the online race: resolution with the port rule,
// non-blocking datagrams, and error texts named after the errno constants.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The one error buffer shared by every call in this file: each failed socket call overwrites it
// through set_error, and net_shutdown empties it.
static char error_text[64];

struct ErrorName {
  int code;
  const char* name;
};

// The errors a datagram socket can report.
static const ErrorName error_names[] = {
    {EACCES, "EACCES"},           {EADDRINUSE, "EADDRINUSE"},       {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"}, {EBADF, "EBADF"},               {ECONNREFUSED, "ECONNREFUSED"},
    {ECONNRESET, "ECONNRESET"},   {EDESTADDRREQ, "EDESTADDRREQ"},   {EFAULT, "EFAULT"},
    {EHOSTUNREACH, "EHOSTUNREACH"}, {EINVAL, "EINVAL"},             {EISCONN, "EISCONN"},
    {EMFILE, "EMFILE"},           {EMSGSIZE, "EMSGSIZE"},           {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"}, {ENFILE, "ENFILE"},               {ENOBUFS, "ENOBUFS"},
    {ENOMEM, "ENOMEM"},           {ENOTCONN, "ENOTCONN"},           {ENOTSOCK, "ENOTSOCK"},
    {EOPNOTSUPP, "EOPNOTSUPP"},   {EPERM, "EPERM"},                 {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {EPIPE, "EPIPE"},             {ETIMEDOUT, "ETIMEDOUT"},
};

// Interrupted and would-block codes give "" so an empty non-blocking receive leaves an empty error
// text; a table code copies its name, and any other code is written as its decimal number, e.g.
// 9999 gives "9999". snprintf cuts the result to size.
const char* net_error_name(int code, char* buffer, int size) {
  if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) {
    if (size > 0) buffer[0] = 0;
    return buffer;
  }
  // A linear search; the first table entry whose code matches wins.
  for (const ErrorName& e : error_names)
    if (e.code == code) {
      snprintf(buffer, size, "%s", e.name);
      return buffer;
    }
  snprintf(buffer, size, "%d", code);
  return buffer;
}

static void set_error(int code) { net_error_name(code, error_text, sizeof error_text); }

const char* net_error_text() { return error_text; }

// The text is copied into a 512-byte buffer, so only its first 511 characters count. "host:19900"
// resolves "host" on port 19900; "host:abc" fails the number scan and keeps the default port with
// the whole text as host. The port is stored as 16 bits, so 70000 wraps to 4464.
bool net_resolve(const char* text, int default_port, NetAddress* out) {
  if (!text) return false;
  char host[512];
  snprintf(host, sizeof host, "%s", text);
  int port = default_port;
  char* colon = strrchr(host, ':');
  if (colon) {
    int value;
    if (sscanf(colon + 1, "%d", &value) == 1) {
      port = value;
      *colon = 0;
    }
  }
  // Only IPv4 datagram results are asked for; the first AF_INET entry is taken and stored in host
  // order, and out is left untouched when none is found.
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      out->ip = ntohl(((sockaddr_in*)a->ai_addr)->sin_addr.s_addr);
      out->port = (uint16_t)port;
      ok = true;
    }
  freeaddrinfo(found);
  return ok;
}

// Non-blocking mode makes a receive with nothing waiting return at once instead of stalling the
// caller's loop. When the mode can't be set, the descriptor is closed before returning.
static int open_socket() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    set_error(errno);
    return NET_NO_SOCKET;
  }
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    set_error(errno);
    close(s);
    return NET_NO_SOCKET;
  }
  return s;
}

int net_open() { return open_socket(); }

int net_open_bound(int port) {
  int s = open_socket();
  if (s == NET_NO_SOCKET) return s;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel pick a free port.
  if (bind(s, (sockaddr*)&a, sizeof a) < 0) {
    set_error(errno);
    close(s);
    return NET_NO_SOCKET;
  }
  return s;
}

int net_send(int socket, const void* bytes, int length, const NetAddress* to) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(to->port);
  a.sin_addr.s_addr = htonl(to->ip);
  // MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE, so the failure shows only
  // as -1 and the error text.
  ssize_t n = sendto(socket, bytes, (size_t)length, MSG_NOSIGNAL, (sockaddr*)&a, sizeof a);
  if (n < 0) {
    set_error(errno);
    return -1;
  }
  return (int)n;
}

// A 1500-byte datagram read into a 512-byte buffer gives n = 1500 from recvfrom and returns 512;
// the rest of it is lost.
int net_receive(int socket, void* buffer, int size, NetAddress* from) {
  sockaddr_in a = {};
  socklen_t length = sizeof a;
  ssize_t n = recvfrom(socket, buffer, (size_t)size, MSG_TRUNC, (sockaddr*)&a, &length);
  if (n < 0) {
    set_error(errno);
    return -1;
  }
  if (from) {
    from->ip = ntohl(a.sin_addr.s_addr);
    from->port = ntohs(a.sin_port);
  }
  // MSG_TRUNC reports the datagram's whole length; what was kept is the cut.
  return n > size ? size : (int)n;
}

// Negative values such as NET_NO_SOCKET are ignored, so a failed open can be closed without a
// check.
void net_close(int socket) {
  if (socket >= 0) close(socket);
}

// Only the error text is reset; sockets stay open until net_close.
void net_shutdown() { error_text[0] = 0; }

void net_format_address(const NetAddress* address, char* out, int size) {
  uint32_t ip = address->ip;
  snprintf(out, size, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, address->port);
}

bool net_same_address(const NetAddress* a, const NetAddress* b) { return a->ip == b->ip && a->port == b->port; }
