/*
 * Reads the IPv4 UDP datagrams of one stream from a Linux TPACKET_V3 receive ring mapped from a
 * packet socket. Classic filter programs built here drop everything but the stream's packets;
 * unless the window is open, they also keep only leaders and the packets of blocks in its id
 * ranges. ParseRingDatagram checks a captured packet's IP and UDP headers and checksum and finds
 * its payload, and RingPacketIds only reads its GVSP ids. TnPacketRing owns the socket and the
 * mapping: readers take blocks in ring order with Next, hand each back with Release, and look
 * ahead with IsBehind, CountUnread, Newest and GetUnread. The Internet-sum helpers add 32-bit
 * words into a 64-bit sum, copying along the way when asked, and FoldInternetSum reduces the
 * result.
 */
#include "TnPacketRing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>

#include "TnGevBytes.h"
#include "TnGvsp.h"
#include "TnUdpSocket.h"

namespace tn
{
namespace gev
{
namespace
{
using namespace ring_layout;

// A block's status word, as the kernel last handed it over or took it back:
// its writes to the block come before.
uint32_t BlockStatus(const uint8_t *aBlock)
{
    // Every test of who owns a block goes through this acquire load, so reads of the block's
    // packets made after a status check see what the kernel wrote.
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(aBlock + kBlockStatus), __ATOMIC_ACQUIRE);
}

// The ring_layout offsets used to read blocks and packets by hand must match the kernel's
// structures; a mismatch stops the build instead of misreading the ring.
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, block_status) == kBlockStatus, "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, num_pkts) == kBlockPackets, "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, offset_to_first_pkt) == kBlockFirst, "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, ts_first_pkt) == kBlockOpenSec, "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, ts_first_pkt) +
                      offsetof(tpacket_bd_ts, ts_nsec) ==
                  kBlockOpenNsec,
              "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, ts_last_pkt) == kBlockLastSec, "");
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, ts_last_pkt) +
                      offsetof(tpacket_bd_ts, ts_nsec) ==
                  kBlockLastNsec,
              "");
static_assert(offsetof(tpacket3_hdr, tp_next_offset) == kPacketNext, "");
static_assert(offsetof(tpacket3_hdr, tp_sec) == kPacketSec, "");
static_assert(offsetof(tpacket3_hdr, tp_nsec) == kPacketNsec, "");
static_assert(offsetof(tpacket3_hdr, tp_snaplen) == kPacketSnapLength, "");
static_assert(offsetof(tpacket3_hdr, tp_len) == kPacketLength, "");
static_assert(offsetof(tpacket3_hdr, tp_status) == kPacketStatus, "");
static_assert(offsetof(tpacket3_hdr, tp_net) == kPacketNet, "");
static_assert(TPACKET_ALIGN(sizeof(tpacket3_hdr)) == kPacketHeaderSize, "");
static_assert(offsetof(sockaddr_ll, sll_pkttype) == kAddressPacketType, "");

// 17 is the IP protocol number of UDP, 20 bytes is the smallest IPv4 header and 8 bytes is the UDP
// header.
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
// A filter returns how many bytes of the packet to keep, and 0 drops it; this value is above any
// IPv4 packet's 65535 bytes, so an accepted packet is kept whole.
constexpr uint32_t kAcceptAll = 0x40000;

// A classic filter program with forward jumps to labels.
class Program
{
public:
    using Label = size_t;
    // Jump targets: kNext falls through to the following instruction, kAccept and kDrop are the
    // two returns Finish appends, and every label from NewLabel is numbered after them.
    static constexpr Label kNext = 0;
    static constexpr Label kAccept = 1;
    static constexpr Label kDrop = 2;

    Label NewLabel()
    {
        mLabels.push_back(SIZE_MAX);
        // The first new label is 3, kept at mLabels[0]; it stays SIZE_MAX until Bind, so every
        // label must be bound before Finish.
        return kDrop + mLabels.size();
    }

    /// The label is the next instruction's.
    void Bind(Label aLabel)
    {
        mLabels[aLabel - kDrop - 1] = mCode.size();
    }

    void Statement(uint16_t aCode, uint32_t aValue)
    {
        mCode.push_back(BPF_STMT(aCode, aValue));
        // Statements get placeholder targets so that mJumps stays indexed like mCode; Finish only
        // patches instructions of the jump class.
        mJumps.push_back({kNext, kNext});
    }

    void Jump(uint16_t aCode, uint32_t aValue, Label aTrue, Label aFalse)
    {
        mCode.push_back(BPF_JUMP(aCode, aValue, 0, 0));
        mJumps.push_back({aTrue, aFalse});
    }

    // Targets are resolved only here, once the accept and drop returns have their places at the
    // end; a target must come after its jump, since offsets only count forward.
    std::vector<sock_filter> Finish()
    {
        const size_t lAccept = mCode.size();
        mCode.push_back(BPF_STMT(BPF_RET | BPF_K, kAcceptAll));
        const size_t lDrop = mCode.size();
        mCode.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
        for (size_t lIndex = 0; lIndex < mJumps.size(); ++lIndex)
        {
            auto lTarget = [&](Label aLabel) -> uint8_t {
                const size_t lTo = aLabel == kNext     ? lIndex + 1
                                   : aLabel == kAccept ? lAccept
                                   : aLabel == kDrop   ? lDrop
                                                       : mLabels[aLabel - kDrop - 1];
                // An offset counts the instructions skipped: a jump at 5 to an accept at 20 gets
                // 14. It is kept in 8 bits, so a jump can reach at most 255 instructions ahead.
                return static_cast<uint8_t>(lTo - lIndex - 1);
            };
            if (BPF_CLASS(mCode[lIndex].code) == BPF_JMP)
            {
                mCode[lIndex].jt = lTarget(mJumps[lIndex].first);
                mCode[lIndex].jf = lTarget(mJumps[lIndex].second);
            }
        }
        return mCode;
    }

private:
    std::vector<sock_filter> mCode;
    std::vector<std::pair<Label, Label>> mJumps;
    std::vector<size_t> mLabels;
};

// Offsets from the UDP header of a GigE Vision header's fields.
constexpr uint32_t kUdpGvspBlockId = kUdpHeaderSize + 2;
constexpr uint32_t kUdpGvspFormat = kUdpHeaderSize + 4;
constexpr uint32_t kUdpGvspExtendedBlockIdLow = kUdpHeaderSize + 12;

// The stream's packets (the X register holds the IP header's length):
// every leader, and the other packets of the blocks in the window's ranges.
void AddWindow(Program &aProgram, const TnRingWindow &aWindow)
{
    // The format byte's extended-id bit picks one of two sections, for 16-bit or 64-bit block ids;
    // each accepts a leader outright and a packet whose block id lies in one of the ranges.
    const Program::Label lExtended = aProgram.NewLabel();
    aProgram.Statement(BPF_LD | BPF_B | BPF_IND, kUdpGvspFormat);
    aProgram.Jump(BPF_JMP | BPF_JSET | BPF_K, kGvspExtendedIdBit, lExtended, Program::kNext);
    for (const bool lExtendedIds : {false, true})
    {
        if (lExtendedIds)
        {
            aProgram.Bind(lExtended);
            aProgram.Statement(BPF_LD | BPF_B | BPF_IND, kUdpGvspFormat);
        }
        // The low four bits of the format byte give the packet format, compared with the leader's.
        aProgram.Statement(BPF_ALU | BPF_AND | BPF_K, 0x0F);
        aProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, kGvspFormatLeader, Program::kAccept, Program::kNext);
        const uint32_t lMask = lExtendedIds ? 0xFFFFFFFFu : 0xFFFFu;
        // Ranges are emitted only in the section of the window's own id kind, so packets of the
        // other kind pass only as leaders.
        for (size_t lIndex = 0; lIndex < aWindow.mRangeCount && aWindow.mExtendedIds == lExtendedIds; ++lIndex)
        {
            const TnRingIdRange &lRange = aWindow.mRanges[lIndex];
            const uint32_t lFirst = static_cast<uint32_t>(lRange.mFirst) & lMask;
            // An id range test as one unsigned comparison, which also works across a wrap: ids
            // 65534 to 1 give width (1 - 65534) & 0xFFFF = 3; id 0 gives (0 - 65534) & 0xFFFF = 2,
            // not above 3, so it is accepted.
            const uint32_t lWidth = static_cast<uint32_t>(lRange.mLast - lRange.mFirst) & lMask;
            aProgram.Statement(lExtendedIds ? BPF_LD | BPF_W | BPF_IND : BPF_LD | BPF_H | BPF_IND,
                               lExtendedIds ? kUdpGvspExtendedBlockIdLow : kUdpGvspBlockId);
            aProgram.Statement(BPF_ALU | BPF_SUB | BPF_K, lFirst);
            // Standard ids are 16 bits but the filter computes in 32, so the difference is masked
            // back to 16 bits; extended ids use the low 32 bits, which wrap by themselves.
            if (!lExtendedIds)
            {
                aProgram.Statement(BPF_ALU | BPF_AND | BPF_K, lMask);
            }
            // Above the width the next range is tried; otherwise the packet is accepted.
            aProgram.Jump(BPF_JMP | BPF_JGT | BPF_K, lWidth, Program::kNext, Program::kAccept);
        }
        // No range matched: the packet is dropped here, before the extended section that follows.
        aProgram.Statement(BPF_RET | BPF_K, 0);
    }
}
} // namespace

namespace
{
// How far ahead of the copy its source is fetched: a packet's bytes come
// from memory another processor wrote, which the copy would otherwise wait
// for line by line.
constexpr size_t kCopyPrefetchBytes = 512;

// The sum of aSize bytes at aFrom (a multiple of 16) added to aSum as
// InternetSum adds them, and with aCopy the bytes copied to aTo on the way:
// each 32-bit word into a 64-bit sum, the carries collecting in the upper
// half (a packet's 2^16 words cannot overflow it).
template <bool aCopy>
uint64_t SumBlocks(uint8_t *aTo, const uint8_t *aFrom, size_t aSize, uint64_t aSum)
{
#if defined(__SSE2__)
    const __m128i lZero = _mm_setzero_si128();
    __m128i lLow = _mm_setzero_si128();
    __m128i lHigh = _mm_setzero_si128();
    // Unaligned 16-byte loads; each half of the 128-bit register is widened with zeros into two
    // 64-bit lanes, so every 32-bit word is added without losing its carry.
    for (size_t lOffset = 0; lOffset < aSize; lOffset += 16)
    {
        const __m128i lWords = _mm_loadu_si128(reinterpret_cast<const __m128i *>(aFrom + lOffset));
        if (aCopy)
        {
            if ((lOffset & 63) == 0)
            {
                _mm_prefetch(reinterpret_cast<const char *>(aFrom + lOffset + kCopyPrefetchBytes), _MM_HINT_T0);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(aTo + lOffset), lWords);
        }
        lLow = _mm_add_epi64(lLow, _mm_unpacklo_epi32(lWords, lZero));
        lHigh = _mm_add_epi64(lHigh, _mm_unpackhi_epi32(lWords, lZero));
    }
    uint64_t lLanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lLanes), _mm_add_epi64(lLow, lHigh));
    return aSum + lLanes[0] + lLanes[1];
#else
    for (size_t lOffset = 0; lOffset < aSize; lOffset += 16)
    {
        uint32_t lWords[4];
        memcpy(lWords, aFrom + lOffset, sizeof(lWords));
        if (aCopy)
        {
            memcpy(aTo + lOffset, lWords, sizeof(lWords));
        }
        aSum += uint64_t(lWords[0]) + lWords[1] + lWords[2] + lWords[3];
    }
    return aSum;
#endif
}

#if defined(__x86_64__)
// The copy and sum of the leading 64-byte blocks of aSize bytes with the
// processor's 32-byte words, nearly as fast as a plain copy: it adds to aSum
// and returns the bytes it took, the rest left to SumBlocks.
__attribute__((target("avx2"))) size_t CopySumAvx2(uint8_t *aTo, const uint8_t *aFrom, size_t aSize, uint64_t &aSum)
{
    const __m256i lZero = _mm256_setzero_si256();
    __m256i lLow = _mm256_setzero_si256();
    __m256i lHigh = _mm256_setzero_si256();
    // Only whole 64-byte blocks are done here: 1478 bytes give 1472, the last 6 left to the
    // caller.
    const size_t lBlocks = aSize & ~size_t(63);
    for (size_t lOffset = 0; lOffset < lBlocks; lOffset += 64)
    {
        _mm_prefetch(reinterpret_cast<const char *>(aFrom + lOffset + kCopyPrefetchBytes), _MM_HINT_T0);
        const __m256i lFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(aFrom + lOffset));
        const __m256i lSecond = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(aFrom + lOffset + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(aTo + lOffset), lFirst);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(aTo + lOffset + 32), lSecond);
        lLow = _mm256_add_epi64(lLow, _mm256_unpacklo_epi32(lFirst, lZero));
        lHigh = _mm256_add_epi64(lHigh, _mm256_unpackhi_epi32(lFirst, lZero));
        lLow = _mm256_add_epi64(lLow, _mm256_unpacklo_epi32(lSecond, lZero));
        lHigh = _mm256_add_epi64(lHigh, _mm256_unpackhi_epi32(lSecond, lZero));
    }
    uint64_t lLanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lLanes), _mm256_add_epi64(lLow, lHigh));
    aSum += lLanes[0] + lLanes[1] + lLanes[2] + lLanes[3];
    return lBlocks;
}

bool HasAvx2()
{
    __builtin_cpu_init(); // this may run before the runtime's own constructors
    return __builtin_cpu_supports("avx2");
}

// Decided once, at static initialisation, so CopyInternetSum picks its path without a test per
// call.
const bool kHasAvx2 = HasAvx2();
#endif
} // namespace

uint64_t CopyInternetSum(uint8_t *aTo, const uint8_t *aFrom, size_t aSize, uint64_t aSum)
{
#if defined(__x86_64__)
    // Example: 1478 bytes with AVX2 go 1472 wide, then 0 through SumBlocks and 6 through the tail;
    // without it 1472 go through SumBlocks and the same 6 through the tail.
    const size_t lWide = kHasAvx2 ? CopySumAvx2(aTo, aFrom, aSize, aSum) : 0;
#else
    const size_t lWide = 0;
#endif
    aTo += lWide;
    aFrom += lWide;
    aSize -= lWide;
    // The tail of under 16 bytes is copied plainly and summed from the source by InternetSum,
    // which takes 4-byte, 2-byte and odd-byte pieces.
    const size_t lBlocks = aSize & ~size_t(15);
    aSum = SumBlocks<true>(aTo, aFrom, lBlocks, aSum);
    memcpy(aTo + lBlocks, aFrom + lBlocks, aSize - lBlocks);
    return InternetSum(aFrom + lBlocks, aSize - lBlocks, aSum);
}

uint64_t InternetSum(const uint8_t *aData, size_t aSize, uint64_t aSum)
{
    const size_t lBlocks = aSize & ~size_t(15);
    aSum = SumBlocks<false>(nullptr, aData, lBlocks, aSum);
    aData += lBlocks;
    aSize -= lBlocks;
    // Modulo 0xFFFF, 2^16 is 1, so a 32-bit word adds the same as its two 16-bit halves, and a
    // half read in the machine's order adds like the halves inside the words. The sum thus matches
    // the 16-bit Internet sum in the data's own byte order, provided every split between calls
    // falls at an even offset.
    while (aSize >= 4)
    {
        uint32_t lWord;
        memcpy(&lWord, aData, sizeof(lWord));
        aSum += lWord;
        aData += 4;
        aSize -= 4;
    }
    if (aSize >= 2)
    {
        uint16_t lHalf;
        memcpy(&lHalf, aData, sizeof(lHalf));
        aSum += lHalf;
        aData += 2;
        aSize -= 2;
    }
    if (aSize != 0)
    {
        // The odd byte is the high byte of a word padded with zero, in network order.
        const uint8_t lLast[2] = {aData[0], 0};
        uint16_t lHalf;
        memcpy(&lHalf, lLast, sizeof(lHalf));
        aSum += lHalf;
    }
    return aSum;
}

uint16_t FoldInternetSum(uint64_t aSum)
{
    // One fold can carry again: 0x1FFFF folds to 0x10000, then to 1. A correct header or datagram
    // sums to 0xFFFF, which reads the same in either byte order.
    while ((aSum >> 16) != 0)
    {
        aSum = (aSum & 0xFFFF) + (aSum >> 16);
    }
    return static_cast<uint16_t>(aSum);
}

TnRingVerdict ParseRingDatagram(const TnRingPacket &aPacket, const TnRingFilter &aFilter, const uint8_t *&aPayload,
                                size_t &aPayloadSize)
{
    return ParseRingDatagram(aPacket, aFilter, aPayload, aPayloadSize, nullptr);
}

TnRingVerdict ParseRingDatagram(const TnRingPacket &aPacket, const TnRingFilter &aFilter, const uint8_t *&aPayload,
                                size_t &aPayloadSize, uint64_t *aSumToCheck)
{
    // With no checksum to check, the caller's sum is left as kNoSumToCheck, and the outputs stay
    // empty on every verdict but kTaken.
    if (aSumToCheck != nullptr)
    {
        *aSumToCheck = kNoSumToCheck;
    }
    aPayload = nullptr;
    aPayloadSize = 0;
    // Outgoing copies and packets addressed to another host are never the stream's, whatever their
    // headers say.
    if (aPacket.mPacketType == PACKET_OUTGOING || aPacket.mPacketType == PACKET_OTHERHOST)
    {
        return TnRingVerdict::kForeign; // a copy of what this host sends, or another host's
    }
    const uint8_t *lIp = aPacket.mData;
    // Each check reads only bytes already shown to be captured; kTruncated means the capture cut a
    // packet the wire had longer, kMalformed that the packet itself is wrong.
    if (aPacket.mCaptured < kIpHeaderSize)
    {
        return aPacket.mLength > aPacket.mCaptured ? TnRingVerdict::kTruncated : TnRingVerdict::kMalformed;
    }
    if ((lIp[0] >> 4) != 4)
    {
        return TnRingVerdict::kForeign;
    }
    // The IHL field counts 32-bit words, so 5 gives 20 bytes and 15 gives 60.
    const size_t lHeaderSize = size_t(lIp[0] & 0x0F) * 4;
    const size_t lTotal = GetU16(lIp + 2);
    if (lHeaderSize < kIpHeaderSize || lTotal < lHeaderSize || lHeaderSize > aPacket.mCaptured)
    {
        return TnRingVerdict::kMalformed;
    }
    // The IP header checksum is verified over the header including its checksum field, which then
    // sums to 0xFFFF.
    if (FoldInternetSum(InternetSum(lIp, lHeaderSize)) != 0xFFFF)
    {
        return TnRingVerdict::kMalformed;
    }
    // mAddress is matched against the destination address at byte 16, and 0 takes any.
    if (lIp[9] != kProtocolUdp || (aFilter.mAddress != 0 && GetU32(lIp + 16) != aFilter.mAddress))
    {
        return TnRingVerdict::kForeign;
    }
    if ((GetU16(lIp + 6) & 0x3FFF) != 0)
    {
        return TnRingVerdict::kFragment; // more fragments follow, or this is not the first
    }
    // The total length is checked against the wire length only after the fragment test, since a
    // fragment returns before this.
    if (lTotal > aPacket.mLength)
    {
        return TnRingVerdict::kMalformed; // the header claims more than the packet had
    }
    if (lTotal < lHeaderSize + kUdpHeaderSize)
    {
        return TnRingVerdict::kMalformed;
    }
    if (lHeaderSize + kUdpHeaderSize > aPacket.mCaptured)
    {
        return TnRingVerdict::kTruncated;
    }
    const uint8_t *lUdp = lIp + lHeaderSize;
    if (GetU16(lUdp + 2) != aFilter.mPort)
    {
        return TnRingVerdict::kForeign;
    }
    // As the kernel does: a UDP length shorter than the IP payload ends
    // the datagram there; a longer one is an error.
    const size_t lUdpLength = GetU16(lUdp + 4);
    if (lUdpLength < kUdpHeaderSize || lUdpLength > lTotal - lHeaderSize)
    {
        return TnRingVerdict::kMalformed;
    }
    // Datagrams larger than the stream's largest are counted as another sender's, not as errors.
    if (lUdpLength > aFilter.mLargestDatagram)
    {
        return TnRingVerdict::kForeign;
    }
    // The whole UDP datagram must have been captured before its payload is handed out or summed.
    if (lHeaderSize + lUdpLength > aPacket.mCaptured)
    {
        return TnRingVerdict::kTruncated;
    }
    // The checksum: 0 means none; the kernel vouches for it when the device
    // checked it, or when the packet never left this host (its checksum is
    // then not filled in yet).
    const uint16_t lChecksum = GetU16(lUdp + 6);
    // Example: with TP_STATUS_CSUM_VALID set, or a checksum field of 0, the payload is taken
    // unchecked.
    if (lChecksum != 0 && (aPacket.mStatus & (TP_STATUS_CSUMNOTREADY | TP_STATUS_CSUM_VALID)) == 0)
    {
        // The pseudo-header: source and destination addresses, the protocol and the UDP length,
        // each in network order to match the native reads of the packet's bytes.
        uint64_t lSum = InternetSum(lIp + 12, 8); // the pseudo-header's addresses
        lSum += htons(kProtocolUdp);
        lSum += htons(static_cast<uint16_t>(lUdpLength));
        lSum = InternetSum(lUdp, kUdpHeaderSize, lSum);
        // Left for the caller to add the payload's sum, for example with CopyInternetSum while
        // copying it, and then to fold and compare with 0xFFFF.
        if (aSumToCheck != nullptr)
        {
            *aSumToCheck = lSum; // the payload's part is the caller's to add
        }
        else if (FoldInternetSum(InternetSum(lUdp + kUdpHeaderSize, lUdpLength - kUdpHeaderSize, lSum)) != 0xFFFF)
        {
            return TnRingVerdict::kMalformed;
        }
    }
    // The payload ends at the UDP length, which may be shorter than the IP total length.
    aPayload = lUdp + kUdpHeaderSize;
    aPayloadSize = lUdpLength - kUdpHeaderSize;
    return TnRingVerdict::kTaken;
}

// A lighter parse than ParseRingDatagram: no IP or UDP checksum, no length fields and no
// largest-datagram test, only enough captured bytes for the GVSP header. False leaves aIds default
// with mKnown unset.
bool RingPacketIds(const TnRingPacket &aPacket, const TnRingFilter &aFilter, TnRingNewest &aIds)
{
    aIds = TnRingNewest();
    const uint8_t *lIp = aPacket.mData;
    if (aPacket.mPacketType == PACKET_OUTGOING || aPacket.mPacketType == PACKET_OTHERHOST ||
        aPacket.mCaptured < kIpHeaderSize || (lIp[0] >> 4) != 4 || lIp[9] != kProtocolUdp ||
        (GetU16(lIp + 6) & 0x3FFF) != 0 || (aFilter.mAddress != 0 && GetU32(lIp + 16) != aFilter.mAddress))
    {
        return false;
    }
    const size_t lHeaderSize = size_t(lIp[0] & 0x0F) * 4;
    const size_t lGvsp = lHeaderSize + kUdpHeaderSize;
    if (lHeaderSize < kIpHeaderSize || aPacket.mCaptured < lGvsp + kGvspHeaderSize ||
        GetU16(lIp + lHeaderSize + 2) != aFilter.mPort)
    {
        return false;
    }
    const uint8_t *lHeader = lIp + lGvsp;
    // Standard headers hold a 16-bit block id at byte 2 and a 24-bit packet id at byte 5; extended
    // ones a 64-bit block id at byte 8 and a 32-bit packet id at byte 16, which need the longer
    // header captured.
    aIds.mExtendedIds = (lHeader[4] & kGvspExtendedIdBit) != 0;
    if (!aIds.mExtendedIds)
    {
        aIds.mBlockId = GetU16(lHeader + 2);
        aIds.mPacketId = GetU24(lHeader + 5);
    }
    else if (aPacket.mCaptured >= lGvsp + kGvspExtendedHeaderSize)
    {
        aIds.mBlockId = GetU64(lHeader + 8);
        aIds.mPacketId = GetU32(lHeader + 16);
    }
    else
    {
        return false;
    }
    aIds.mKnown = true;
    return true;
}

// A default TnRingWindow, with the window's ranges as that type sets them.
std::vector<sock_filter> RingFilterProgram(const TnRingFilter &aFilter)
{
    return RingFilterProgram(aFilter, TnRingWindow());
}

std::vector<sock_filter> RingFilterProgram(const TnRingFilter &aFilter, const TnRingWindow &aWindow)
{
    Program lProgram;
    // On a datagram packet socket the filter sees the packet from its IP header, so absolute
    // offsets below are IP header offsets; the protocol and packet type come from ancillary loads.
    lProgram.Statement(BPF_LD | BPF_H | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL));
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, Program::kNext, Program::kDrop);
    lProgram.Statement(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE));
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, Program::kDrop, Program::kNext);
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OTHERHOST, Program::kDrop, Program::kNext);
    lProgram.Statement(BPF_LD | BPF_B | BPF_ABS, 0);
    lProgram.Statement(BPF_ALU | BPF_AND | BPF_K, 0xF0);
    // The version nibble must be 4.
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x40, Program::kNext, Program::kDrop);
    lProgram.Statement(BPF_LD | BPF_B | BPF_ABS, 9);
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, kProtocolUdp, Program::kNext, Program::kDrop);
    lProgram.Statement(BPF_LD | BPF_H | BPF_ABS, 6);
    // Any set bit among more-fragments and the fragment offset drops the packet; don't-fragment is
    // left out of the mask.
    lProgram.Jump(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, Program::kDrop, Program::kNext);
    if (aFilter.mAddress != 0)
    {
        lProgram.Statement(BPF_LD | BPF_W | BPF_ABS, 16);
        lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, aFilter.mAddress, Program::kNext, Program::kDrop);
    }
    // X takes the IP header's length in bytes (four times its low nibble), so the indirect load of
    // 2 reads the UDP destination port and AddWindow can reach the GVSP header.
    lProgram.Statement(BPF_LDX | BPF_B | BPF_MSH, 0);
    lProgram.Statement(BPF_LD | BPF_H | BPF_IND, 2);
    // An open window accepts every packet to the port; otherwise AddWindow narrows it further.
    if (aWindow.mOpen)
    {
        lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, aFilter.mPort, Program::kAccept, Program::kDrop);
        return lProgram.Finish();
    }
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, aFilter.mPort, Program::kNext, Program::kDrop);
    AddWindow(lProgram, aWindow);
    return lProgram.Finish();
}

std::vector<sock_filter> AcceptAllProgram()
{
    return {BPF_STMT(BPF_RET | BPF_K, kAcceptAll)};
}

std::vector<sock_filter> DropAllProgram()
{
    return {BPF_STMT(BPF_RET | BPF_K, 0)};
}

// For a socket other than the ring: packets of other interfaces, and those of aInterfaceIndex
// longer than aLargestDatagram, are accepted; the rest of that interface's packets are dropped.
std::vector<sock_filter> SocketFilterProgram(int aInterfaceIndex, uint32_t aLargestDatagram)
{
    Program lProgram;
    lProgram.Statement(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_IFINDEX));
    lProgram.Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(aInterfaceIndex), Program::kNext, Program::kAccept);
    lProgram.Statement(BPF_LD | BPF_W | BPF_LEN, 0);
    lProgram.Jump(BPF_JMP | BPF_JGT | BPF_K, aLargestDatagram, Program::kAccept, Program::kDrop);
    return lProgram.Finish();
}

bool FindInterface(uint32_t aAddress, int &aIndex, std::string &aName, uint32_t &aMtu)
{
    aIndex = 0;
    aName.clear();
    aMtu = 0;
    ifaddrs *lList = nullptr;
    // Address 0 never matches; the address compared is in host order.
    if (aAddress == 0 || getifaddrs(&lList) != 0)
    {
        return false;
    }
    for (const ifaddrs *lEntry = lList; lEntry != nullptr; lEntry = lEntry->ifa_next)
    {
        // The first IPv4 entry with the address gives the name; other families and entries without
        // an address are skipped.
        if (lEntry->ifa_addr != nullptr && lEntry->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<const sockaddr_in *>(lEntry->ifa_addr)->sin_addr.s_addr) == aAddress)
        {
            aName = lEntry->ifa_name;
            break;
        }
    }
    freeifaddrs(lList);
    // ifr_name has IFNAMSIZ bytes, its terminator included; the memset keeps a name that fits
    // terminated.
    if (aName.empty() || aName.size() >= IFNAMSIZ)
    {
        return false;
    }
    aIndex = static_cast<int>(if_nametoindex(aName.c_str()));
    const int lHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle >= 0)
    {
        ifreq lRequest;
        memset(&lRequest, 0, sizeof(lRequest));
        memcpy(lRequest.ifr_name, aName.c_str(), aName.size());
        if (ioctl(lHandle, SIOCGIFMTU, &lRequest) == 0 && lRequest.ifr_mtu > 0)
        {
            aMtu = static_cast<uint32_t>(lRequest.ifr_mtu);
        }
        ::close(lHandle);
    }
    // The call succeeds only when both the index and a positive MTU were found.
    return aIndex > 0 && aMtu != 0;
}

bool CanOpenPacketRing(uint32_t aAddress)
{
    int lIndex;
    std::string lName;
    uint32_t lMtu;
    if (!FindInterface(aAddress, lIndex, lName, lMtu))
    {
        return false;
    }
    // A probe: opening a packet socket takes rights a process may lack; the socket is closed at
    // once.
    const int lHandle = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        return false;
    }
    ::close(lHandle);
    return true;
}

TnResult AttachFilter(int aHandle, const std::vector<sock_filter> &aProgram)
{
    sock_fprog lProgram;
    // sock_fprog counts instructions in an unsigned short.
    lProgram.len = static_cast<unsigned short>(aProgram.size());
    lProgram.filter = const_cast<sock_filter *>(aProgram.data());
    if (setsockopt(aHandle, SOL_SOCKET, SO_ATTACH_FILTER, &lProgram, sizeof(lProgram)) != 0)
    {
        return SocketFailure("SO_ATTACH_FILTER", errno);
    }
    return TnResult(TN_OK);
}

// ---------------------------------------------------------------- the ring

TnPacketRing::~TnPacketRing()
{
    Close();
}

TnResult TnPacketRing::Open(const TnPacketRingConfig &aConfig)
{
    // Closing first lets Open be called on an open ring; every failure below goes through lFail,
    // so the ring is left closed.
    Close();
    mConfig = aConfig;
    const size_t lPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The block size must be a power of two of at least a page, and the ring must hold one block
    // or more.
    if (mConfig.mBlockSize < lPage || (mConfig.mBlockSize & (mConfig.mBlockSize - 1)) != 0 ||
        mConfig.mSize < mConfig.mBlockSize || mConfig.mInterfaceIndex <= 0)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("packet ring: bad block size, ring size or interface"));
    }
    // The ring size rounds down to whole blocks: 10 MiB in 4 MiB blocks gives 2 blocks, 8 MiB
    // mapped.
    mBlockCount = mConfig.mSize / mConfig.mBlockSize;
    // No protocol until bound: nothing arrives before the filter is in place.
    const int lHandle = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lHandle < 0)
    {
        const int lError = errno;
        return SocketFailure("packet socket", lError,
                             lError == EPERM || lError == EACCES ? TN_NOT_SUPPORTED : TN_NETWORK_ERROR);
    }
    // Kept before the filter so that Close releases the socket on any later failure.
    mHandle = lHandle;
    TnResult lResult = AttachFilter(lHandle, RingFilterProgram(mConfig.mFilter));
    auto lFail = [this](TnResult aResult) {
        Close();
        return aResult;
    };
    if (!lResult.IsOK())
    {
        return lFail(lResult);
    }
    // The version must be set before the ring is requested, since the ring's layout follows it.
    const int lVersion = TPACKET_V3;
    if (setsockopt(lHandle, SOL_PACKET, PACKET_VERSION, &lVersion, sizeof(lVersion)) != 0)
    {
        return lFail(SocketFailure("PACKET_VERSION", errno));
    }
    // The socket takes every protocol of its interface, which puts it among
    // the interface's taps: they see a packet before the IP layer does, so
    // that the IP layer, coming last, has the packet to itself (a socket of
    // one protocol and interface comes after it and makes it copy the
    // packet's header first). Copies of what this host sends are kept out;
    // a kernel that cannot do that gets a socket of IPv4 alone.
    const int lOne = 1;
    // Whether the kernel can keep outgoing copies away decides the protocol bound below.
    const bool lTap = setsockopt(lHandle, SOL_PACKET, PACKET_IGNORE_OUTGOING, &lOne, sizeof(lOne)) == 0;
    tpacket_req3 lRequest;
    memset(&lRequest, 0, sizeof(lRequest));
    lRequest.tp_block_size = static_cast<unsigned>(mConfig.mBlockSize);
    lRequest.tp_block_nr = static_cast<unsigned>(mBlockCount);
    lRequest.tp_frame_size = 2048;
    // TPACKET_V3 stores packets of any size packed in blocks; the frame count given is the frames
    // per block times the blocks, with 2048 as the frame size.
    lRequest.tp_frame_nr = static_cast<unsigned>(mConfig.mBlockSize / 2048 * mBlockCount);
    // After this many milliseconds the kernel hands over a block even if it is not full.
    lRequest.tp_retire_blk_tov = mConfig.mBlockTimeoutMs;
    lRequest.tp_sizeof_priv = 0;
    lRequest.tp_feature_req_word = 0;
    if (setsockopt(lHandle, SOL_PACKET, PACKET_RX_RING, &lRequest, sizeof(lRequest)) != 0)
    {
        const int lError = errno;
        return lFail(
            SocketFailure("PACKET_RX_RING", lError, lError == ENOMEM ? TN_NOT_ENOUGH_MEMORY : TN_NETWORK_ERROR));
    }
    mMapSize = mConfig.mBlockSize * mBlockCount;
    void *lMap = mmap(nullptr, mMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, lHandle, 0);
    if (lMap == MAP_FAILED)
    {
        const int lError = errno;
        mMapSize = 0;
        return lFail(SocketFailure("packet ring mmap", lError, TN_NOT_ENOUGH_MEMORY));
    }
    mMap = static_cast<uint8_t *>(lMap);
    sockaddr_ll lAddress;
    memset(&lAddress, 0, sizeof(lAddress));
    lAddress.sll_family = AF_PACKET;
    // The filter already drops every packet that is not IPv4, so both protocols give the filter
    // the same packets.
    lAddress.sll_protocol = htons(lTap ? ETH_P_ALL : ETH_P_IP);
    lAddress.sll_ifindex = mConfig.mInterfaceIndex;
    if (bind(lHandle, reinterpret_cast<const sockaddr *>(&lAddress), sizeof(lAddress)) != 0)
    {
        return lFail(SocketFailure("packet socket bind", errno));
    }
    mCurrent = 0;
    mCurrentCount = mFrontier = 0;
    // Reading the statistics resets the kernel's counters, so the drops before Open are discarded
    // and TakeDrops later returns those since its last call.
    TakeDrops();
    return TnResult(TN_OK);
}

void TnPacketRing::Close()
{
    // Safe to call twice; the reading position and the counts start again at 0.
    if (mMap != nullptr)
    {
        munmap(mMap, mMapSize);
        mMap = nullptr;
        mMapSize = 0;
    }
    if (mHandle >= 0)
    {
        ::close(mHandle);
        mHandle = -1;
    }
    mCurrent = 0;
    mCurrentCount = mFrontier = 0;
}

const uint8_t *TnPacketRing::Next(size_t &aSize) const
{
    aSize = 0;
    if (mMap == nullptr)
    {
        return nullptr;
    }
    // Only mCurrent is offered: blocks are read strictly in ring order.
    uint8_t *lBlock = mMap + mCurrent * mConfig.mBlockSize;
    // The kernel's writes to the block come before it hands the block over.
    if ((BlockStatus(lBlock) & TP_STATUS_USER) == 0)
    {
        return nullptr;
    }
    aSize = mConfig.mBlockSize;
    return lBlock;
}

void TnPacketRing::Release()
{
    // Only after Next returned this block; handing it back moves the reader on, so its packets
    // must not be read after this.
    uint8_t *lBlock = mMap + mCurrent * mConfig.mBlockSize;
    // Every read of the block comes before the kernel may fill it again.
    __atomic_store_n(reinterpret_cast<uint32_t *>(lBlock + kBlockStatus), uint32_t(TP_STATUS_KERNEL),
                     __ATOMIC_RELEASE);
    mCurrent = (mCurrent + 1) % mBlockCount;
    ++mCurrentCount;
}

bool TnPacketRing::IsBehind(size_t aAhead) const
{
    // aAhead counts blocks from the next one to read; 0 or more than the ring holds answers false.
    // With mCurrent 6, 8 blocks and aAhead 3, block 0 is examined.
    if (mMap == nullptr || aAhead == 0 || aAhead > mBlockCount)
    {
        return false;
    }
    // The kernel hands blocks over in order: the last of them tells.
    const uint8_t *lBlock = mMap + ((mCurrent + aAhead - 1) % mBlockCount) * mConfig.mBlockSize;
    return (BlockStatus(lBlock) & TP_STATUS_USER) != 0;
}

size_t TnPacketRing::CountUnread() const
{
    if (mMap == nullptr)
    {
        return 0;
    }
    // From the next block on, the handed-over ones come first: the kernel
    // hands them over in order, and fills the others after them. Those up
    // to the last count stay handed over until read; the look goes on from
    // there.
    const auto lHandedOver = [this](size_t aAhead) {
        const uint8_t *lBlock = mMap + ((mCurrent + aAhead) % mBlockCount) * mConfig.mBlockSize;
        return (BlockStatus(lBlock) & TP_STATUS_USER) != 0;
    };
    // mFrontier remembers how far the last count reached: blocks up to it stay handed over until
    // released, so the scan starts past them. With 10 released and a frontier of 13, the scan
    // starts 3 ahead.
    size_t lCount = mFrontier > mCurrentCount ? std::min<uint64_t>(mFrontier - mCurrentCount, mBlockCount) : 0;
    while (lCount < mBlockCount && lHandedOver(lCount))
    {
        ++lCount;
    }
    // The frontier is kept as an absolute count, so Release, which raises mCurrentCount, needs no
    // change to it.
    mFrontier = mCurrentCount + lCount;
    return lCount;
}

const uint8_t *TnPacketRing::Newest(size_t &aSize) const
{
    aSize = 0;
    const size_t lUnread = CountUnread();
    if (lUnread == 0)
    {
        return nullptr;
    }
    aSize = mConfig.mBlockSize;
    // The last of the unread handed-over blocks, holding the newest packets so far.
    return mMap + ((mCurrent + lUnread - 1) % mBlockCount) * mConfig.mBlockSize;
}

TnPacketRing::Unread TnPacketRing::GetUnread(uint64_t &aSinceNs) const
{
    aSinceNs = 0;
    if (mMap == nullptr)
    {
        return Unread::kNone;
    }
    const uint8_t *lBlock = mMap + mCurrent * mConfig.mBlockSize;
    const uint32_t lStatus = BlockStatus(lBlock);
    // The next block to read is the one the kernel fills unless it was
    // handed over; the kernel counts its packets as it adds them, and set
    // the count to 0 and the time when it opened it.
    const uint32_t lPackets =
        __atomic_load_n(reinterpret_cast<const uint32_t *>(lBlock + kBlockPackets), __ATOMIC_ACQUIRE);
    // A block neither handed over nor holding a packet has nothing to read; kHeld means the kernel
    // is still filling a block that has packets.
    if ((lStatus & TP_STATUS_USER) == 0 && lPackets == 0)
    {
        return Unread::kNone;
    }
    // The time the block was opened: 5 seconds and 250 nanoseconds give 5000000250.
    aSinceNs = uint64_t(Get32(lBlock + kBlockOpenSec)) * 1000000000u + Get32(lBlock + kBlockOpenNsec);
    return (lStatus & TP_STATUS_USER) != 0 ? Unread::kHandedOver : Unread::kHeld;
}

uint64_t TnPacketRing::TakeDrops()
{
    tpacket_stats_v3 lStatistics;
    socklen_t lLength = sizeof(lStatistics);
    if (mHandle < 0 || getsockopt(mHandle, SOL_PACKET, PACKET_STATISTICS, &lStatistics, &lLength) != 0)
    {
        return 0;
    }
    // 0 when closed or when the statistics cannot be read.
    return lStatistics.tp_drops;
}

bool TnPacketRing::IsLosing(const uint8_t *aBlock)
{
    // Reads the kernel's TP_STATUS_LOSING bit in a block's status.
    return (BlockStatus(aBlock) & TP_STATUS_LOSING) != 0;
}

int TnPacketRing::TakeError()
{
    int lError = 0;
    socklen_t lLength = sizeof(lError);
    // Reading SO_ERROR clears the socket's pending error, so each error is reported once; 0 when
    // closed or when it cannot be read.
    if (mHandle < 0 || getsockopt(mHandle, SOL_SOCKET, SO_ERROR, &lError, &lLength) != 0)
    {
        return 0;
    }
    return lError;
}
} // namespace gev
} // namespace tn
