// Non-blocking IPv4 UDP sockets and name resolution for online races: the
// client and the race server share these calls.
#pragma once
#include <cstdint>

// An IPv4 address and port, both in host order.
struct NetAddress {
  uint32_t ip;
  uint16_t port;
};

enum { NET_DEFAULT_PORT = 19800, NET_NO_SOCKET = -1 };

// "host" or "host:port": the text after the last ':' is the port when it reads
// as a decimal number, otherwise the whole text is the host. False when the
// host has no IPv4 address.
bool net_resolve(const char* text, int default_port, NetAddress* out);
// An IPv4 UDP socket in non-blocking mode, or NET_NO_SOCKET with the error
// text set. net_open_bound binds it to the port on every interface (servers).
int net_open();
int net_open_bound(int port);
// The length sent, or -1 with the error text set.
int net_send(int socket, const void* bytes, int length, const NetAddress* to);
// The length of the datagram read (cut to size), or -1 when none is waiting
// or the call failed (the error text then says which; "" for none waiting).
int net_receive(int socket, void* buffer, int size, NetAddress* from);
void net_close(int socket);
void net_shutdown();
// The text of the last failed socket call: the POSIX error constant's name
// ("ECONNREFUSED"), or the number for a code without one; "" for an
// interrupted call or one that would block.
const char* net_error_text();
// The name of an errno value as the error text gives it.
const char* net_error_name(int code, char* buffer, int size);
// "a.b.c.d:port", for logs.
void net_format_address(const NetAddress* address, char* out, int size);
bool net_same_address(const NetAddress* a, const NetAddress* b);
