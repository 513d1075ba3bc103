/*
 * Converts between the kernel's packet-info control messages and a LocalAddress. ReadDestination
 * walks a received header's control data and keeps the last match, or family 0 when there is none.
 * WriteSource turns that value into one control message, so a reply can leave from the address the
 * query was sent to.
 */
#include "packet_info.hpp"

#include <cstring>

namespace dnsserver {

LocalAddress ReadDestination(const msghdr& received) {
  LocalAddress local;
  // CMSG_NXTHDR takes a non-const header but only reads it.
  auto& header = const_cast<msghdr&>(received);
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg; cmsg = CMSG_NXTHDR(&header, cmsg)) {
    if (cmsg->cmsg_level == IPPROTO_IP && cmsg->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(cmsg), sizeof info);
      local.family = AF_INET;
      local.v4 = info.ipi_addr;
    } else if (cmsg->cmsg_level == IPPROTO_IPV6 && cmsg->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(cmsg), sizeof info);
      if (IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr)) {
        local.family = AF_INET;
        std::memcpy(&local.v4, &info.ipi6_addr.s6_addr[12], sizeof local.v4);
      } else {
        local.family = AF_INET6;
        local.v6 = info.ipi6_addr;
      }
    }
  }
  return local;
}

size_t WriteSource(const LocalAddress& source, unsigned char* control) {
  if (source.family == 0) return 0;
  msghdr header{};
  header.msg_control = control;
  header.msg_controllen = kControlSize;
  std::memset(control, 0, kControlSize);
  // CMSG_FIRSTHDR yields null unless msg_controllen has room for a header, so the length is set
  // first.
  cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
  if (source.family == AF_INET) {
    in_pktinfo info{};
    info.ipi_spec_dst = source.v4;
    cmsg->cmsg_level = IPPROTO_IP;
    cmsg->cmsg_type = IP_PKTINFO;
    cmsg->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    return CMSG_SPACE(sizeof info);
  }
  in6_pktinfo info{};
  info.ipi6_addr = source.v6;
  cmsg->cmsg_level = IPPROTO_IPV6;
  cmsg->cmsg_type = IPV6_PKTINFO;
  cmsg->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
  return CMSG_SPACE(sizeof info);
}

}  // namespace dnsserver
