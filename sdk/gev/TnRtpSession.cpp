/*
 * Serves a sender's RTP packets over TCP and announces sessions with SAP, each on a thread of its
 * own. The TCP server's accept thread adds clients to a list under mMutex. OnPackets, handed each
 * batch the sender passes on, puts each packet's 2-byte length before it and writes the whole
 * batch to every client, closing any that WriteAll gives up on. The SAP announcer's thread sleeps
 * on a condition variable for the interval, or until Set marks a change as due, then sends every
 * session's announcement. Stop and Remove send deletions under the same lock.
 */
#include "TnRtpSession.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "TnGevBytes.h"
#include "TnRtp.h"
#include "TnUdpSocket.h"

namespace tn
{
namespace gev
{
namespace
{
// Held in host byte order, as SocketAddress expects; it does the conversion to network order.
constexpr uint32_t kSapGroup = 0xE0027FFE; // 224.2.127.254
constexpr uint16_t kSapPort = 9875;
// How long a client may keep the stream waiting before it is dropped.
constexpr int kClientPatienceMs = 200;

// Writes all the vectors to a stream socket, waiting at most kClientPatienceMs
// whenever its buffer is full; false when the client is gone or too slow.
bool WriteAll(int aSocket, iovec *aVectors, size_t aCount)
{
    // Each pass sends as many vectors as one sendmsg takes (at most IOV_MAX), then moves the array
    // past what went out; since it rewrites iov_base and iov_len in place, the caller's array is
    // used up.
    while (aCount > 0)
    {
        msghdr lMessage;
        memset(&lMessage, 0, sizeof(lMessage));
        lMessage.msg_iov = aVectors;
        lMessage.msg_iovlen = std::min<size_t>(aCount, IOV_MAX);
        const ssize_t lSent = sendmsg(aSocket, &lMessage, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (lSent < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            pollfd lPoll = {aSocket, POLLOUT, 0};
            // EAGAIN means the client's socket buffer is full, so it waits up to kClientPatienceMs
            // for room and tries again; any other error, a poll timeout, or a wake without POLLOUT
            // (as on a hang-up) gives up on the client.
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || poll(&lPoll, 1, kClientPatienceMs) <= 0 ||
                (lPoll.revents & POLLOUT) == 0)
            {
                return false;
            }
            continue;
        }
        // With vectors of 2, 100 and 50 bytes and 60 bytes sent: the first is passed over (lLeft
        // 58), the second is only partly sent, so it is moved on to start 58 bytes in, with 42
        // left.
        size_t lLeft = static_cast<size_t>(lSent);
        while (aCount > 0 && lLeft >= aVectors->iov_len)
        {
            lLeft -= aVectors->iov_len;
            ++aVectors;
            --aCount;
        }
        if (aCount > 0)
        {
            aVectors->iov_base = static_cast<uint8_t *>(aVectors->iov_base) + lLeft;
            aVectors->iov_len -= lLeft;
        }
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------- TCP server

TnRtpTcpServer::TnRtpTcpServer() : mListener(-1), mWake(-1), mPort(0), mNamedPort(false) {}

TnRtpTcpServer::~TnRtpTcpServer()
{
    Stop();
}

// Any earlier listener is stopped first, so Start can be called again; every failure path calls
// Stop, which closes whatever was opened and clears the port.
TnResult TnRtpTcpServer::Start(uint32_t aAddress, uint16_t aPort)
{
    Stop();
    mListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mListener < 0)
    {
        return SocketFailure("socket", errno);
    }
    const int lOne = 1;
    // Lets the port be bound again while connections of an earlier listener linger; its failure is
    // ignored.
    setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof(lOne));
    TnResult lBound = BindLocal(mListener, SOCK_STREAM, aAddress, aPort);
    if (lBound.IsOK() && listen(mListener, 8) != 0)
    {
        lBound = SocketFailure("listen", errno);
    }
    if (!lBound.IsOK())
    {
        Stop();
        return lBound;
    }
    sockaddr_in lLocal;
    socklen_t lLength = sizeof(lLocal);
    // With aPort 0 the system picks a free port; reading it back here is how GetPort learns it.
    getsockname(mListener, reinterpret_cast<sockaddr *>(&lLocal), &lLength);
    mPort = ntohs(lLocal.sin_port);
    // Only a port asked for by number is noted as released in Stop, so that a later bind of that
    // number can wait out a forked child still holding it (see BindLocal).
    mNamedPort = aPort != 0;
    // Stop writes to this eventfd so that the accept thread's poll returns at once.
    mWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mWake < 0)
    {
        const TnResult lResult = SocketFailure("eventfd", errno);
        Stop();
        return lResult;
    }
    try
    {
        mThread = std::thread(&TnRtpTcpServer::Accept, this);
    }
    catch (...)
    {
        Stop();
        return TnResult(TN_THREAD_ERROR);
    }
    return TnResult(TN_OK);
}

void TnRtpTcpServer::Stop()
{
    // The accept thread is joined before the descriptors it polls are closed, so it never polls a
    // closed descriptor.
    if (mThread.joinable())
    {
        const uint64_t lOne = 1;
        if (write(mWake, &lOne, sizeof(lOne)) < 0)
        {
            // The thread looks again within its poll's timeout.
        }
        mThread.join();
    }
    if (mListener >= 0 && mNamedPort)
    {
        NoteReleased(SOCK_STREAM, mPort);
    }
    for (int *lHandle : {&mListener, &mWake})
    {
        if (*lHandle >= 0)
        {
            close(*lHandle);
            *lHandle = -1;
        }
    }
    // Clients are closed under the lock, because OnPackets writes to them under it.
    std::lock_guard<std::mutex> lLock(mMutex);
    for (int lClient : mClients)
    {
        close(lClient);
    }
    mClients.clear();
    mPort = 0;
    mNamedPort = false;
}

size_t TnRtpTcpServer::GetClientCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mClients.size();
}

void TnRtpTcpServer::Accept()
{
    for (;;)
    {
        // The wake descriptor is checked before the listener, so a waiting client never delays the
        // exit; the one-second timeout bounds how long the thread runs on if Stop's wake write
        // fails.
        pollfd lPoll[2] = {{mWake, POLLIN, 0}, {mListener, POLLIN, 0}};
        if (poll(lPoll, 2, 1000) <= 0)
        {
            continue;
        }
        if ((lPoll[0].revents & POLLIN) != 0)
        {
            return;
        }
        const int lClient = accept4(mListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (lClient < 0)
        {
            continue;
        }
        // A 4 MiB send buffer per client lets a burst of packets wait in the kernel before
        // WriteAll has to poll for room.
        const int lSize = 4 << 20;
        setsockopt(lClient, SOL_SOCKET, SO_SNDBUF, &lSize, sizeof(lSize));
        std::lock_guard<std::mutex> lLock(mMutex);
        mClients.push_back(lClient);
    }
}

void TnRtpTcpServer::OnPackets(const mmsghdr *aMessages, size_t aCount)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Without clients the batch is not framed at all.
    if (mClients.empty())
    {
        return;
    }
    // Each packet's length, then its vectors.
    mLengths.resize(aCount * kRtpTcpLengthSize);
    std::vector<iovec> lPacked;
    lPacked.reserve(aCount * 4);
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        const msghdr &lMessage = aMessages[lIndex].msg_hdr;
        size_t lLength = 0;
        // A packet's length is the sum of its vectors, the bytes of one datagram.
        for (size_t lVector = 0; lVector < lMessage.msg_iovlen; ++lVector)
        {
            lLength += lMessage.msg_iov[lVector].iov_len;
        }
        uint8_t *lField = mLengths.data() + lIndex * kRtpTcpLengthSize;
        PutU16(lField, static_cast<uint16_t>(lLength));
        lPacked.push_back(iovec{lField, kRtpTcpLengthSize});
        lPacked.insert(lPacked.end(), lMessage.msg_iov, lMessage.msg_iov + lMessage.msg_iovlen);
    }
    // Every client gets the whole batch in order; one that WriteAll gives up on is closed and
    // erased, and erase hands back the next client to try.
    for (auto lClient = mClients.begin(); lClient != mClients.end();)
    {
        mVectors = lPacked; // WriteAll moves through its own copy
        if (WriteAll(*lClient, mVectors.data(), mVectors.size()))
        {
            ++lClient;
            continue;
        }
        close(*lClient);
        lClient = mClients.erase(lClient);
    }
}

// ---------------------------------------------------------------- SAP

TnSapAnnouncer::TnSapAnnouncer() : mOrigin(0), mIntervalMs(1000), mSocket(-1), mStop(true), mDue(false) {}

TnSapAnnouncer::~TnSapAnnouncer()
{
    Stop();
}

// Stops any earlier run first; IP_MULTICAST_IF sends the announcements out of the interface that
// has aOrigin, and if it fails the system chooses.
TnResult TnSapAnnouncer::Start(uint32_t aOrigin, uint32_t aIntervalMs)
{
    Stop();
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mSocket < 0)
    {
        return SocketFailure("socket", errno);
    }
    in_addr lInterface;
    lInterface.s_addr = htonl(aOrigin);
    setsockopt(mSocket, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
    mOrigin = aOrigin;
    // Intervals under 100 ms are raised to 100.
    mIntervalMs = std::max<uint32_t>(100, aIntervalMs);
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // Cleared before the thread starts, since Run leaves at once while it is set.
        mStop = false;
    }
    try
    {
        mThread = std::thread(&TnSapAnnouncer::Run, this);
    }
    catch (...)
    {
        close(mSocket);
        mSocket = -1;
        return TnResult(TN_THREAD_ERROR);
    }
    return TnResult(TN_OK);
}

void TnSapAnnouncer::Stop()
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
    {
        mThread.join();
    }
    // The thread is joined before the deletions go out, so no periodic announcement can follow a
    // session's deletion.
    std::lock_guard<std::mutex> lLock(mMutex);
    for (const auto &lSession : mSessions)
    {
        Send(lSession.second, true);
    }
    mSessions.clear();
    if (mSocket >= 0)
    {
        close(mSocket);
        mSocket = -1;
    }
}

void TnSapAnnouncer::Set(uint32_t aKey, const std::string &aSdp)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // operator[] makes an empty session for a new key, so the empty-description test below skips
    // withdrawing a description that was never announced.
    Session &lSession = mSessions[aKey];
    if (lSession.mSdp == aSdp)
    {
        return;
    }
    if (!lSession.mSdp.empty())
    {
        Send(lSession, true); // the former description is withdrawn
    }
    lSession.mSdp = aSdp;
    // The message identifier hash: changes whenever the description does.
    uint32_t lHash = 2166136261u;
    for (const char lChar : aSdp)
    {
        lHash = (lHash ^ static_cast<uint8_t>(lChar)) * 16777619u;
    }
    lSession.mHash = static_cast<uint16_t>((lHash >> 16) ^ lHash ^ aKey);
    // Wakes Run so every session goes out now rather than at the end of its interval.
    mDue = true;
    mWake.notify_all();
}

void TnSapAnnouncer::Remove(uint32_t aKey)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    const auto lFound = mSessions.find(aKey);
    if (lFound == mSessions.end())
    {
        return;
    }
    // The deletion is sent while the lock is still held, so Run cannot announce the session
    // afterwards.
    Send(lFound->second, true);
    mSessions.erase(lFound);
}

void TnSapAnnouncer::Send(const Session &aSession, bool aDeletion)
{
    // Sends nothing while there is no socket, as before Start or after Stop.
    if (mSocket < 0)
    {
        return;
    }
    const std::vector<uint8_t> lPacket = BuildSapPacket(mOrigin, aSession.mHash, aSession.mSdp, aDeletion);
    const sockaddr_in lGroup = SocketAddress(kSapGroup, kSapPort);
    sendto(mSocket, lPacket.data(), lPacket.size(), 0, reinterpret_cast<const sockaddr *>(&lGroup), sizeof(lGroup));
}

void TnSapAnnouncer::Run()
{
    std::unique_lock<std::mutex> lLock(mMutex);
    while (!mStop)
    {
        // The wait ends on Stop, on Set's due flag, or after mIntervalMs; in every case but Stop
        // all sessions are announced. The lock is held while sending, so Set and Remove wait for a
        // round to finish.
        mWake.wait_for(lLock, std::chrono::milliseconds(mIntervalMs), [this] { return mStop || mDue; });
        if (mStop)
        {
            break;
        }
        mDue = false;
        for (const auto &lSession : mSessions)
        {
            Send(lSession.second, false);
        }
    }
}
} // namespace gev
} // namespace tn
