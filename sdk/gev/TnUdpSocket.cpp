/*
 * Gathers the library's socket helpers and TnUdpSocket, a wrapper around a nonblocking IPv4
 * datagram socket. A process-wide list records each port that was bound by number and then closed
 * (NoteReleased, from Close and the TCP server's Stop), and BindLocal consults it: an EADDRINUSE
 * on such a port within kReleaseGraceMs is taken to be a forked child still holding it, and the
 * bind is retried every 5 ms. Other helpers ask the host about the source address a route uses, an
 * address's subnet mask, whether /proc's socket tables list a holder of a UDP port, and interface
 * flags. TnUdpSocket's wait and receive calls poll in slices of at most a second, so that
 * tn::Interrupted can end them.
 */
#include "TnUdpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "TnText.h"
#include "TnWait.h"

namespace tn
{
namespace gev
{
namespace
{
// The ports this process let go of within the grace, by kind of socket;
// never destroyed (sockets may close at exit).
struct Releases
{
    // One release: the socket type, the port, and the monotonic millisecond it was let go.
    struct Port
    {
        int mType;
        uint16_t mPort;
        uint64_t mAtMs;
    };

    std::mutex mMutex;
    std::vector<Port> mPorts;

    static Releases &Of()
    {
        // Allocated once and never freed, so NoteReleased still finds it when sockets close during
        // static destruction at exit.
        static Releases *sReleases = new Releases();
        return *sReleases;
    }
};

// A forked child has the forking thread alone: where another thread held
// the lock as the process forked, it would stay held for good there.
void RenewReleasesMutex()
{
    // Builds a new, unlocked mutex over the old one in the child without destroying the old one;
    // registered below so it runs in the child after each fork.
    new (&Releases::Of().mMutex) std::mutex();
}

// Registered during static initialization; the value itself is never read.
const int sRenewed = pthread_atfork(nullptr, nullptr, RenewReleasesMutex);

/// Whether this process let aPort of aType go within the grace, and when.
bool ReleasedAt(int aType, uint16_t aPort, uint64_t &aAtMs)
{
    Releases &lReleases = Releases::Of();
    std::lock_guard<std::mutex> lLock(lReleases.mMutex);
    // Entries older than the grace may remain until the next NoteReleased prunes them, so
    // BindLocal checks the age itself.
    for (const Releases::Port &lPort : lReleases.mPorts)
    {
        if (lPort.mType == aType && lPort.mPort == aPort)
        {
            aAtMs = lPort.mAtMs;
            return true;
        }
    }
    return false;
}
} // namespace

TnResult SocketFailure(const char *aWhat, int aError, uint32_t aCode)
{
    // The text is aWhat followed by the system's message, e.g. "bind: Address already in use"; the
    // raw errno goes with it as the result's second field.
    std::string lText(aWhat);
    lText += ": ";
    lText += strerror(aError);
    return TnResult(aCode, static_cast<uint32_t>(aError), TnString(lText.c_str()));
}

TnResult JoinMulticastGroup(int aHandle, uint32_t aGroup, uint32_t aInterface)
{
    ip_mreq lRequest;
    memset(&lRequest, 0, sizeof(lRequest));
    // Both addresses come in host byte order; an interface of 0 leaves the choice to the system.
    lRequest.imr_multiaddr.s_addr = htonl(aGroup);
    lRequest.imr_interface.s_addr = htonl(aInterface);
    if (setsockopt(aHandle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lRequest, sizeof(lRequest)) != 0)
    {
        return SocketFailure("IP_ADD_MEMBERSHIP", errno);
    }
    return TnResult(TN_OK);
}

void SetLargeReceiveBuffer(int aHandle, int aBytes)
{
    // The system caps SO_RCVBUF without an error, and Linux reports back double what it set; so
    // with a cap of 1 MiB, a request for 8 MiB reads back as 2 MiB, less than asked, and the
    // forced call below follows.
    setsockopt(aHandle, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof(aBytes));
    int lActual = 0;
    socklen_t lLength = sizeof(lActual);
    if (getsockopt(aHandle, SOL_SOCKET, SO_RCVBUF, &lActual, &lLength) == 0 && lActual < aBytes)
    {
        // SO_RCVBUFFORCE goes past the cap but needs administrative privilege; its failure is
        // ignored like the first call's, so the buffer may stay smaller than asked.
        setsockopt(aHandle, SOL_SOCKET, SO_RCVBUFFORCE, &aBytes, sizeof(aBytes));
    }
}

sockaddr_in SocketAddress(uint32_t aAddress, uint16_t aPort)
{
    sockaddr_in lAddress;
    // Zeroed first so that sin_zero is clear; the inputs are in host order, the result in network
    // order.
    memset(&lAddress, 0, sizeof(lAddress));
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(aAddress);
    lAddress.sin_port = htons(aPort);
    return lAddress;
}

void NoteReleased(int aType, uint16_t aPort)
{
    const uint64_t lNow = MonotonicMilliseconds();
    Releases &lReleases = Releases::Of();
    std::lock_guard<std::mutex> lLock(lReleases.mMutex);
    std::vector<Releases::Port> &lPorts = lReleases.mPorts;
    // Drops entries past the grace and any earlier entry for the same type and port, so the list
    // holds at most one entry per port, and only recent ones.
    lPorts.erase(std::remove_if(lPorts.begin(), lPorts.end(),
                                [&](const Releases::Port &aKnown) {
                                    return lNow - aKnown.mAtMs >= kReleaseGraceMs ||
                                           (aKnown.mType == aType && aKnown.mPort == aPort);
                                }),
                 lPorts.end());
    lPorts.push_back(Releases::Port{aType, aPort, lNow});
}

TnResult BindLocal(int aHandle, int aType, uint32_t aAddress, uint16_t aPort)
{
    const sockaddr_in lAddress = SocketAddress(aAddress, aPort);
    for (;;)
    {
        if (bind(aHandle, reinterpret_cast<const sockaddr *>(&lAddress), sizeof(lAddress)) == 0)
        {
            return TnResult(TN_OK);
        }
        const int lError = errno;
        uint64_t lReleasedMs = 0;
        // Only EADDRINUSE on a numbered port that this process recorded is retried; port 0 cannot
        // collide, and every other error fails at once.
        if (lError != EADDRINUSE || aPort == 0 || !ReleasedAt(aType, aPort, lReleasedMs))
        {
            return SocketFailure("bind", lError);
        }
        // A child forked while this process held the port keeps it until it
        // reaches exec: a matter of milliseconds.
        if (MonotonicMilliseconds() - lReleasedMs >= kReleaseGraceMs)
        {
            // Past the grace, the holder is taken to be something other than a child on its way to
            // exec, and the text says so in place of the plain system message.
            const std::string lText = std::string("bind: ") + strerror(lError) + ", still " +
                                      std::to_string(kReleaseGraceMs) +
                                      " ms after this process let the port go (a process it started, or another "
                                      "program, holds it)";
            return TnResult(TN_NETWORK_ERROR, static_cast<uint32_t>(lError), TnString(lText.c_str()));
        }
        // Sleeps 5 ms and binds again, so a port released 2 ms ago is tried about every 5 ms until
        // it comes free or the grace has passed; Sleep reporting false ends the wait with
        // TN_ABORTED.
        if (!Sleep(5))
        {
            return TnResult(TN_ABORTED, static_cast<uint32_t>(lError),
                            TnString("bind: interrupted while a process this one started still held the port"));
        }
    }
}

uint64_t MonotonicMilliseconds()
{
    timespec lNow;
    // CLOCK_MONOTONIC does not jump with the wall clock, so differences of these values are
    // durations; 12 s and 345678901 ns give 12345 ms.
    clock_gettime(CLOCK_MONOTONIC, &lNow);
    return static_cast<uint64_t>(lNow.tv_sec) * 1000u + static_cast<uint64_t>(lNow.tv_nsec) / 1000000u;
}

uint64_t MonotonicMicroseconds()
{
    // Derived from the nanosecond count so that the two agree.
    return MonotonicNanoseconds() / 1000u;
}

uint64_t MonotonicNanoseconds()
{
    timespec lNow;
    clock_gettime(CLOCK_MONOTONIC, &lNow);
    return static_cast<uint64_t>(lNow.tv_sec) * 1000000000u + static_cast<uint64_t>(lNow.tv_nsec);
}

uint32_t LocalAddressFor(uint32_t aDestination)
{
    const int lHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        return 0;
    }
    // Connecting a datagram socket sends nothing; it only picks the route.
    const sockaddr_in lTarget = SocketAddress(aDestination, 9);
    // Stays 0 when there is no route to aDestination or any call fails.
    uint32_t lLocal = 0;
    if (connect(lHandle, reinterpret_cast<const sockaddr *>(&lTarget), sizeof(lTarget)) == 0)
    {
        sockaddr_in lBound;
        socklen_t lLength = sizeof(lBound);
        if (getsockname(lHandle, reinterpret_cast<sockaddr *>(&lBound), &lLength) == 0)
        {
            // After the connect, getsockname shows the source address the route would use; it is
            // returned in host order.
            lLocal = ntohl(lBound.sin_addr.s_addr);
        }
    }
    ::close(lHandle);
    return lLocal;
}

bool IsLocalAddress(uint32_t aAddress)
{
    const int lHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        return true; // cannot tell
    }
    // Binding fails with EADDRNOTAVAIL for an address the host does not have; success, or any
    // other error, counts as local.
    const sockaddr_in lAddress = SocketAddress(aAddress, 0);
    const bool lLocal =
        bind(lHandle, reinterpret_cast<const sockaddr *>(&lAddress), sizeof(lAddress)) == 0 || errno != EADDRNOTAVAIL;
    ::close(lHandle);
    return lLocal;
}

uint32_t LocalSubnetMask(uint32_t aAddress)
{
    ifaddrs *lList = nullptr;
    // Address 0 gives 0, as does a failing getifaddrs or an address that no interface has.
    if (aAddress == 0 || getifaddrs(&lList) != 0)
    {
        return 0;
    }
    uint32_t lMask = 0;
    for (const ifaddrs *lEntry = lList; lEntry != nullptr; lEntry = lEntry->ifa_next)
    {
        // The first IPv4 entry with this address gives the mask, in host order, e.g. 0xFFFFFF00
        // for a /24.
        if (lEntry->ifa_addr != nullptr && lEntry->ifa_netmask != nullptr && lEntry->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<const sockaddr_in *>(lEntry->ifa_addr)->sin_addr.s_addr) == aAddress)
        {
            lMask = ntohl(reinterpret_cast<const sockaddr_in *>(lEntry->ifa_netmask)->sin_addr.s_addr);
            break;
        }
    }
    freeifaddrs(lList);
    return lMask;
}

namespace
{
// The address of a socket table's local address column (8 hexadecimal
// digits for IPv4, 32 for IPv6: words of 32 bits, each as the system holds
// it in memory), as far as an IPv4 datagram to aAddress reaches it.
bool TakesAddress(const char *aHex, size_t aLength, uint32_t aAddress)
{
    uint32_t lWords[4] = {0, 0, 0, 0};
    // Only 8 digits (one word, IPv4) or 32 (four words, IPv6) are accepted.
    const size_t lCount = aLength / 8;
    if (aLength % 8 != 0 || (lCount != 1 && lCount != 4))
    {
        return false;
    }
    for (size_t lIndex = 0; lIndex < lCount; ++lIndex)
    {
        char lWord[9];
        memcpy(lWord, aHex + 8 * lIndex, 8);
        lWord[8] = 0;
        lWords[lIndex] = ntohl(static_cast<uint32_t>(strtoul(lWord, nullptr, 16)));
    }
    if (lCount == 1)
    {
        // 0 is the wildcard, which takes datagrams to any local address.
        return lWords[0] == 0 || lWords[0] == aAddress;
    }
    // Every address (::), or aAddress mapped (::ffff:a.b.c.d).
    const bool lAny = lWords[0] == 0 && lWords[1] == 0 && lWords[2] == 0 && lWords[3] == 0;
    // On a little-endian host the third word of a mapped address shows as 0000FFFF and becomes
    // 0xFFFF after ntohl.
    return lAny || (lWords[0] == 0 && lWords[1] == 0 && lWords[2] == 0xFFFFu && lWords[3] == aAddress);
}
} // namespace

bool ListsLocalSocket(const std::string &aTable, uint32_t aAddress, uint16_t aPort)
{
    // "  sl  local_address rem_address ...": the local address, then its
    // port in hexadecimal after the colon, on every line but the first.
    size_t lLine = aTable.find('\n');
    // lLine sits on a newline, and each pass takes the text up to the next one (or the end) as a
    // line, so the text before the first newline is never parsed.
    while (lLine != std::string::npos && lLine + 1 < aTable.size())
    {
        const size_t lNext = aTable.find('\n', lLine + 1);
        const std::string lText =
            aTable.substr(lLine + 1, lNext == std::string::npos ? std::string::npos : lNext - lLine - 1);
        char lLocal[64] = {0};
        unsigned int lPort = 0;
        // %*s skips the slot field; the local address may have up to 63 hex digits, and the port
        // follows the colon in hex: "0: 0100007F:0035 ..." gives 0100007F and port 0x35, that is
        // 53.
        if (sscanf(lText.c_str(), "%*s %63[0-9A-Fa-f]:%x", lLocal, &lPort) == 2 && lPort == aPort &&
            TakesAddress(lLocal, strlen(lLocal), aAddress))
        {
            return true;
        }
        lLine = lNext;
    }
    return false;
}

namespace
{
// Whether the socket table aPath lists a socket of aPort that takes
// datagrams to aAddress, read a piece at a time (a host may have many
// sockets); aKnown false when it cannot be read through.
bool TableListsSocket(const char *aPath, uint32_t aAddress, uint16_t aPort, bool &aKnown)
{
    // Some hundred thousand sockets at the most.
    constexpr size_t kLimit = size_t(32) << 20;
    // Stays false unless the table is read to its end or a match is found.
    aKnown = false;
    const int lHandle = open(aPath, O_RDONLY | O_CLOEXEC);
    if (lHandle < 0)
    {
        return false;
    }
    std::string lPending; // what has not been looked at: the header first, then the end of a line
    bool lFirst = true;
    bool lFound = false;
    size_t lTotal = 0;
    char lChunk[16384];
    // Stops at the first match or after kLimit bytes; stopping at the limit without a match leaves
    // aKnown false.
    while (!lFound && lTotal < kLimit)
    {
        const ssize_t lGot = read(lHandle, lChunk, sizeof(lChunk));
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (lGot <= 0)
        {
            aKnown = lGot == 0;
            break;
        }
        lTotal += static_cast<size_t>(lGot);
        lPending.append(lChunk, static_cast<size_t>(lGot));
        // Only whole lines are parsed; the text after the last newline waits in lPending for the
        // next chunk.
        const size_t lEnd = lPending.rfind('\n');
        if (lEnd == std::string::npos)
        {
            continue;
        }
        // ListsLocalSocket passes over the first line: the header, once.
        lFound = ListsLocalSocket((lFirst ? std::string() : std::string("\n")) + lPending.substr(0, lEnd + 1),
                                  aAddress, aPort);
        // Later batches get a leading newline, so their first line is read as data rather than
        // skipped.
        lFirst = false;
        lPending.erase(0, lEnd + 1);
    }
    ::close(lHandle);
    // A match is a sure answer even when the read stopped early.
    aKnown = aKnown || lFound;
    return lFound;
}
} // namespace

bool IsLocalUdpSocketHeld(uint32_t aAddress, uint16_t aPort)
{
    // With a match in udp, udp6 is not read.
    bool lKnown = false;
    bool lKnown6 = false;
    // udp6 lists IPv6 sockets, whose wildcard or mapped local address can take IPv4 datagrams.
    if (TableListsSocket("/proc/net/udp", aAddress, aPort, lKnown) ||
        TableListsSocket("/proc/net/udp6", aAddress, aPort, lKnown6))
    {
        return true;
    }
    return !lKnown && !lKnown6; // cannot tell
}

bool RoutesLoopbackSources(int aIndex)
{
    char lName[IF_NAMESIZE];
    // An index that names no interface gives true, as does a setting that cannot be read.
    if (aIndex <= 0 || if_indextoname(static_cast<unsigned int>(aIndex), lName) == nullptr)
    {
        return true;
    }
    const std::string lBase = "/proc/sys/net/ipv4/conf/";
    for (const std::string &lPath : {lBase + "all/route_localnet", lBase + lName + "/route_localnet"})
    {
        const std::string lValue = ReadTextFile(lPath, 16);
        // Returns false only when both the setting for all interfaces and this interface's own
        // start with '0'.
        if (lValue.empty() || lValue[0] != '0')
        {
            return true;
        }
    }
    return false;
}

bool IsLoopbackInterface(int aIndex)
{
    char lName[IF_NAMESIZE];
    if (aIndex <= 0 || if_indextoname(static_cast<unsigned int>(aIndex), lName) == nullptr)
    {
        return false;
    }
    const int lHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        return false;
    }
    ifreq lRequest;
    memset(&lRequest, 0, sizeof(lRequest));
    // Copies no more than both the name buffer and ifr_name hold.
    memcpy(lRequest.ifr_name, lName, sizeof(lName) < IFNAMSIZ ? sizeof(lName) : IFNAMSIZ);
    // Any failure, of the name lookup, the socket or the ioctl, counts as not loopback.
    const bool lLoopback = ioctl(lHandle, SIOCGIFFLAGS, &lRequest) == 0 && (lRequest.ifr_flags & IFF_LOOPBACK) != 0;
    ::close(lHandle);
    return lLoopback;
}

TnUdpSocket::TnUdpSocket() : mHandle(-1), mLocalAddress(0), mLocalPort(0), mNamedPort(false) {}

TnUdpSocket::~TnUdpSocket()
{
    Close();
}

// The source is left with handle -1, so its Close neither closes the descriptor nor notes the port
// as released.
TnUdpSocket::TnUdpSocket(TnUdpSocket &&aOther) noexcept
    : mHandle(aOther.mHandle), mLocalAddress(aOther.mLocalAddress), mLocalPort(aOther.mLocalPort),
      mNamedPort(aOther.mNamedPort), mArrivalInterface(aOther.mArrivalInterface)
{
    aOther.mHandle = -1;
}

TnUdpSocket &TnUdpSocket::operator=(TnUdpSocket &&aOther) noexcept
{
    // A self-move is skipped, since Close would shut the descriptor being moved.
    if (this != &aOther)
    {
        Close();
        mHandle = aOther.mHandle;
        mLocalAddress = aOther.mLocalAddress;
        mLocalPort = aOther.mLocalPort;
        mNamedPort = aOther.mNamedPort;
        mArrivalInterface = aOther.mArrivalInterface;
        aOther.mHandle = -1;
    }
    return *this;
}

TnResult TnUdpSocket::Open(uint32_t aLocalAddress, uint16_t aLocalPort, const std::string &aInterface)
{
    return OpenWith(aLocalAddress, aLocalPort, aInterface, false);
}

TnResult TnUdpSocket::OpenShared(uint32_t aLocalAddress, uint16_t aLocalPort)
{
    return OpenWith(aLocalAddress, aLocalPort, std::string(), true);
}

TnResult TnUdpSocket::OpenWith(uint32_t aLocalAddress, uint16_t aLocalPort, const std::string &aInterface,
                               bool aShared)
{
    // Any earlier socket is closed first; on failure the object stays closed.
    Close();
    // Nonblocking, so recvmsg in ReceiveFrom returns EAGAIN instead of blocking, and the waiting
    // happens in its poll.
    const int lHandle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        return SocketFailure("socket", errno);
    }
    if (aShared)
    {
        const int lOne = 1;
        // For OpenShared, other sockets may bind the same address and port; a failure here is
        // ignored.
        setsockopt(lHandle, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof(lOne));
    }
    if (!aInterface.empty())
    {
        // The interface name and its terminator must fit in 16 bytes, so a name of 16 characters
        // or more fails with EINVAL without the call.
        if (aInterface.size() >= 16 ||
            setsockopt(lHandle, SOL_SOCKET, SO_BINDTODEVICE, aInterface.c_str(),
                       static_cast<socklen_t>(aInterface.size() + 1)) != 0)
        {
            const int lError = aInterface.size() >= 16 ? EINVAL : errno;
            ::close(lHandle);
            return SocketFailure("SO_BINDTODEVICE", lError);
        }
    }
    const TnResult lBinding = BindLocal(lHandle, SOCK_DGRAM, aLocalAddress, aLocalPort);
    if (!lBinding.IsOK())
    {
        ::close(lHandle);
        return lBinding;
    }
    sockaddr_in lBound;
    socklen_t lLength = sizeof(lBound);
    // getsockname gives the bound address and, when aLocalPort was 0, the port the system chose.
    if (getsockname(lHandle, reinterpret_cast<sockaddr *>(&lBound), &lLength) != 0)
    {
        const int lError = errno;
        ::close(lHandle);
        return SocketFailure("getsockname", lError);
    }
    // The fields are set only once every step has succeeded.
    mHandle = lHandle;
    mLocalAddress = ntohl(lBound.sin_addr.s_addr);
    mLocalPort = ntohs(lBound.sin_port);
    mNamedPort = aLocalPort != 0;
    return TnResult(TN_OK);
}

void TnUdpSocket::Close()
{
    if (mHandle >= 0)
    {
        // Only a port bound by number is noted, so that the next bind of that number retries while
        // a forked child holds it.
        if (mNamedPort)
        {
            NoteReleased(SOCK_DGRAM, mLocalPort);
        }
        ::close(mHandle);
        mHandle = -1;
    }
    mLocalAddress = 0;
    mLocalPort = 0;
    mNamedPort = false;
    mArrivalInterface = 0;
}

bool TnUdpSocket::IsOpen() const
{
    return mHandle >= 0;
}

TnResult TnUdpSocket::SetBroadcast(bool aEnabled)
{
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    const int lValue = aEnabled ? 1 : 0;
    if (setsockopt(mHandle, SOL_SOCKET, SO_BROADCAST, &lValue, sizeof(lValue)) != 0)
    {
        return SocketFailure("SO_BROADCAST", errno);
    }
    return TnResult(TN_OK);
}

TnResult TnUdpSocket::ReportArrivalInterface()
{
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    const int lOne = 1;
    // Makes each received datagram carry its arrival interface, which ReceiveFrom reads into
    // mArrivalInterface.
    if (setsockopt(mHandle, IPPROTO_IP, IP_PKTINFO, &lOne, sizeof(lOne)) != 0)
    {
        return SocketFailure("IP_PKTINFO", errno);
    }
    return TnResult(TN_OK);
}

int TnUdpSocket::GetArrivalInterface() const
{
    return mArrivalInterface;
}

TnResult TnUdpSocket::SetReceiveBufferSize(int aBytes)
{
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    // The system caps the size without an error, unlike SetLargeReceiveBuffer, which forces past
    // the cap.
    if (setsockopt(mHandle, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof(aBytes)) != 0)
    {
        return SocketFailure("SO_RCVBUF", errno);
    }
    return TnResult(TN_OK);
}

TnResult TnUdpSocket::SetSendBufferSize(int aBytes)
{
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    if (setsockopt(mHandle, SOL_SOCKET, SO_SNDBUF, &aBytes, sizeof(aBytes)) != 0)
    {
        return SocketFailure("SO_SNDBUF", errno);
    }
    return TnResult(TN_OK);
}

TnResult TnUdpSocket::SendTo(uint32_t aAddress, uint16_t aPort, const void *aData, size_t aSize)
{
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    if (aData == nullptr && aSize > 0)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    const sockaddr_in lAddress = SocketAddress(aAddress, aPort);
    // At most 100 attempts with up to 10 ms of waiting for room each, so a full queue is waited on
    // for about a second before TN_TIMEOUT; an EINTR also uses up an attempt.
    for (int lAttempt = 0; lAttempt < 100; ++lAttempt)
    {
        const ssize_t lSent = sendto(mHandle, aData, aSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&lAddress),
                                     sizeof(lAddress));
        if (lSent >= 0)
        {
            // A datagram goes out whole or not at all, so a short count is reported as an error.
            if (static_cast<size_t>(lSent) != aSize)
            {
                return TnResult(TN_NETWORK_ERROR, TnString("sendto: datagram cut short"));
            }
            return TnResult(TN_OK);
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        {
            // The send queue is full: wait for room, a little at a time.
            pollfd lPoll = {mHandle, POLLOUT, 0};
            poll(&lPoll, 1, 10);
            continue;
        }
        return SocketFailure("sendto", errno);
    }
    return TnResult(TN_TIMEOUT, TnString("sendto: no room in the send queue"));
}

bool TnUdpSocket::WaitReadable(uint32_t aTimeoutMs) const
{
    if (mHandle < 0)
    {
        return false;
    }
    const uint64_t lDeadline = MonotonicMilliseconds() + aTimeoutMs;
    for (;;)
    {
        const uint64_t lNow = MonotonicMilliseconds();
        // Waits in slices of at most 1000 ms, so tn::Interrupted is checked at least once a
        // second; past the deadline one last poll with no wait is made. A timeout of 2500 ms waits
        // 1000, 1000, 500, then 0.
        const int lWait = lNow >= lDeadline ? 0 : static_cast<int>(std::min<uint64_t>(lDeadline - lNow, 1000));
        pollfd lPoll = {mHandle, POLLIN, 0};
        const int lReady = tn::Poll(&lPoll, 1, lWait);
        if (lReady > 0)
        {
            return true;
        }
        // A poll error other than EINTR, or an interrupt request, ends the wait as not readable.
        if ((lReady < 0 && errno != EINTR) || tn::Interrupted())
        {
            return false;
        }
        if (lWait == 0)
        {
            return false;
        }
    }
}

TnResult TnUdpSocket::ReceiveFrom(void *aBuffer, size_t aCapacity, size_t &aReceived, uint32_t &aAddress,
                                  uint16_t &aPort, uint32_t aTimeoutMs)
{
    aReceived = 0;
    if (mHandle < 0)
    {
        return TnResult(TN_NOT_INITIALIZED);
    }
    if (aBuffer == nullptr && aCapacity > 0)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    // The deadline counts from the call; with a timeout of 0 it reads once and, if nothing is
    // waiting, returns TN_TIMEOUT.
    const uint64_t lDeadline = MonotonicMilliseconds() + aTimeoutMs;
    for (;;)
    {
        sockaddr_in lFrom;
        iovec lVector = {aBuffer, aCapacity};
        msghdr lMessage;
        memset(&lMessage, 0, sizeof(lMessage));
        lMessage.msg_name = &lFrom;
        lMessage.msg_namelen = sizeof(lFrom);
        lMessage.msg_iov = &lVector;
        lMessage.msg_iovlen = 1;
        // Filled only where ReportArrivalInterface asked for it.
        alignas(cmsghdr) uint8_t lControl[CMSG_SPACE(sizeof(in_pktinfo))];
        // Room for one in_pktinfo, the only control message asked for.
        lMessage.msg_control = lControl;
        lMessage.msg_controllen = sizeof(lControl);
        const ssize_t lSize = recvmsg(mHandle, &lMessage, 0);
        if (lSize >= 0)
        {
            aReceived = static_cast<size_t>(lSize);
            aAddress = ntohl(lFrom.sin_addr.s_addr);
            aPort = ntohs(lFrom.sin_port);
            // Reset for each datagram, so it stays 0 when IP_PKTINFO was not asked for.
            mArrivalInterface = 0;
            for (cmsghdr *lItem = CMSG_FIRSTHDR(&lMessage); lItem != nullptr; lItem = CMSG_NXTHDR(&lMessage, lItem))
            {
                if (lItem->cmsg_level == IPPROTO_IP && lItem->cmsg_type == IP_PKTINFO &&
                    lItem->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo)))
                {
                    in_pktinfo lInfo;
                    memcpy(&lInfo, CMSG_DATA(lItem), sizeof(lInfo));
                    mArrivalInterface = lInfo.ipi_ifindex;
                }
            }
            // A datagram longer than aCapacity was cut: aReceived holds the bytes kept, and the
            // rest is lost.
            if ((lMessage.msg_flags & MSG_TRUNC) != 0)
            {
                return TnResult(TN_BUFFER_TOO_SMALL);
            }
            return TnResult(TN_OK);
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            // Errors queued by earlier sends (an unreachable port) belong to
            // no datagram: report them, the next call reads on.
            return SocketFailure("recvmsg", errno);
        }
        const uint64_t lNow = MonotonicMilliseconds();
        if (lNow >= lDeadline)
        {
            return TnResult(TN_TIMEOUT);
        }
        pollfd lPoll = {mHandle, POLLIN, 0};
        // Slices of at most a second, so an interrupt request is seen within one.
        const int lReady = tn::Poll(&lPoll, 1, static_cast<int>(std::min<uint64_t>(lDeadline - lNow, 1000)));
        if (lReady < 0 && errno != EINTR)
        {
            return SocketFailure("poll", errno);
        }
        // Checked after every poll, with data or without, so an interrupt request wins over a
        // datagram that has just arrived.
        if (tn::Interrupted())
        {
            return TnResult(TN_ABORTED, TnString("recvmsg: interrupted"));
        }
    }
}

uint32_t TnUdpSocket::GetLocalAddress() const
{
    return mLocalAddress;
}

uint16_t TnUdpSocket::GetLocalPort() const
{
    return mLocalPort;
}

int TnUdpSocket::GetHandle() const
{
    // The descriptor stays owned by this object, and Close closes it; it is -1 while closed.
    return mHandle;
}
} // namespace gev
} // namespace tn
