// TCP sockets of the fiscal core: the command server (one accepted client at a
// time) and the OFD client. Every failure is thrown as SolumException (code 999,
// text in .message). Every system call goes through a virtual wrapper so tests
// can stand in for the kernel.
// Threads: a ServerTCPSocket is read by its server thread and written by the main
// thread; the client pointer is guarded by the server's mutex, and an operation
// in flight keeps its client alive (shared_ptr) until it returns, so a client
// closed or replaced meanwhile never loses its descriptor under a reader or
// writer. A ClientTCPSocket is used by one thread at a time, but for
// stopReading, which any thread may call.
#pragma once
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class SolumException : public std::exception {
public:
    explicit SolumException(std::string text, int errorCode = 999) : code(errorCode), message(std::move(text)) {}
    int code;
    std::string message;
};

class BaseSocket {
public:
    BaseSocket() = default;
    BaseSocket(const BaseSocket&) = delete;
    BaseSocket& operator=(const BaseSocket&) = delete;
    virtual ~BaseSocket() = default;

    virtual void close() = 0;
    virtual ssize_t read(void* buffer, size_t size) = 0;
    // 0 on time-out.
    virtual ssize_t readTimeout(void* buffer, size_t size, long seconds, long microseconds) = 0;
    virtual ssize_t write(const void* bytes, size_t size) = 0;
    virtual ssize_t writeTimeout(const void* bytes, size_t size, long seconds) = 0;

    virtual int __socket(int domain, int type, int protocol);
    virtual int __connect(int fd, const struct sockaddr* address, socklen_t length);
    virtual int __bind(int fd, const struct sockaddr* address, socklen_t length);
    virtual int __listen(int fd, int backlog);
    virtual int __accept(int fd, struct sockaddr* address, socklen_t* length);
    virtual ssize_t __recv(int fd, void* buffer, size_t size, int flags);
    virtual ssize_t __send(int fd, const void* bytes, size_t size, int flags);
    virtual int __select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, struct timeval* timeout);
    virtual int __shutdown(int fd, int how);
    virtual int __close(int fd);
};

class ClientTCPSocket : public BaseSocket {
public:
    ClientTCPSocket();
    // Wraps a descriptor returned by accept; the object owns it from now on.
    ClientTCPSocket(int acceptedFd, const struct sockaddr_in& peerAddress);
    ~ClientTCPSocket() override;

    void open();
    void prepare(const char* host, uint16_t port);
    void connect(const char* host, uint16_t port);
    void connectTimeout(const char* host, uint16_t port, long microseconds);

    void close() override;
    ssize_t read(void* buffer, size_t size) override;
    ssize_t readTimeout(void* buffer, size_t size, long seconds, long microseconds) override;
    // readTimeout without a time limit: returns with bytes, or throws as it
    // does when the peer closes, the wait fails or reading was stopped.
    ssize_t readWait(void* buffer, size_t size);
    // Any thread: a readWait in flight, and any later read, sees the end of
    // the connection ("Error recv packet server shutdown"). Sends nothing to
    // the peer; the descriptor stays open until close.
    void stopReading();
    ssize_t write(const void* bytes, size_t size) override;
    ssize_t writeTimeout(const void* bytes, size_t size, long seconds) override;

private:
    void closeDescriptor();
    // Waits for readability (no limit when timeout is null), then receives.
    ssize_t readReady(void* buffer, size_t size, struct timeval* timeout);

    int fd_;
    struct sockaddr_in peer_;
    struct hostent hostEntry_;
    struct hostent* hostResult_;
    // hostEntry_ points into this area, so it lives as long as the object.
    char resolverWork_[1024];
};

class ServerTCPSocket : public BaseSocket {
public:
    ServerTCPSocket();
    ~ServerTCPSocket() override;

    // Binds to loopback unless told otherwise ("0.0.0.0" = every interface).
    void listen(uint16_t port, const char* bindAddr = "127.0.0.1");
    void accept();
    // 1 when a client was accepted, 0 on time-out.
    int acceptTimeout(long seconds);
    // Drops the client; a read of it in flight on another thread ends at once
    // with "Error readTimeout socket close", as a read begun after the drop.
    void closeClientSocket();

    void close() override;
    ssize_t read(void* buffer, size_t size) override;
    ssize_t readTimeout(void* buffer, size_t size, long seconds, long microseconds) override;
    // Waits for the client's bytes without a time limit (see
    // ClientTCPSocket::readWait), with readTimeout's texts.
    ssize_t readWait(void* buffer, size_t size);
    ssize_t write(const void* bytes, size_t size) override;
    // The time-out is always 5 seconds, whatever the caller gives.
    ssize_t writeTimeout(const void* bytes, size_t size, long seconds) override;

private:
    std::shared_ptr<ClientTCPSocket> currentClient();
    void closeListening();
    // One read of the current client: readTimeout's, or readWait's when
    // `unlimited`.
    ssize_t readClient(void* buffer, size_t size, long seconds, long microseconds, bool unlimited);

    std::shared_ptr<ClientTCPSocket> client_;
    int fd_;
    struct sockaddr_in address_;
    // Guards client_ and fd_: the server thread accepts and reads, the main
    // thread writes replies and may drop the client after a failed write.
    std::mutex mutex_;
};
