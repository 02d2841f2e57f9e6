#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Owner of one socket descriptor that can send and receive; an accepted TCP
// connection is a plain Connection. The descriptor is closed exactly once, by
// this destructor, whichever class the object is deleted as.
//
// Addresses and ports are in host byte order (the first dotted number in the
// most significant byte). Failures are reported, not thrown: -1 or false,
// with the reason in errno.
class Connection {
public:
    static constexpr int invalidSocket = -1;

    Connection();
    // Takes ownership of the descriptor.
    explicit Connection(int socket);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends up to length bytes (never raising SIGPIPE): the bytes sent, or -1.
    virtual int64_t write(const void* data, size_t length);
    // Receives at most length bytes: the count, 0 when the peer has closed,
    // -1 on failure (EAGAIN on a non-blocking socket without data).
    int64_t read(void* buffer, size_t length);

    int handle() const { return m_socket; }

    // 0 when the address cannot be read or is not IPv4; "" likewise.
    uint32_t localAddress() const;
    uint32_t peerAddress() const;
    uint16_t peerPort() const;
    std::string peerAddressString() const;

    // 0 on success.
    int setBlocking(bool blocking);
    // SO_RCVTIMEO in whole milliseconds; std::out_of_range "timeout" for a
    // negative time. 0 on success.
    int setReceiveTimeout(double seconds);
    // Receives exactly length bytes; false as soon as the peer closes or a
    // receive fails.
    bool readAll(void* buffer, size_t length);
    // Sends exactly length bytes through write; false when a send fails.
    bool writeAll(const void* data, size_t length);
    // Whether the peer has closed or reset the connection, seen without
    // reading anything: a write that fails then is only the connection's end.
    bool peerHasClosed() const;
    [[noreturn]] void notImplemented() const;
    // The link speed in bits per second of the Ethernet interface that holds
    // the local address; 0.0 for other interfaces or when it is unknown.
    double linkSpeed() const;

private:
    int m_socket;
};
