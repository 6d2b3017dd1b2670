/*
 * Brings up the loopback interface through ioctl calls on a throwaway datagram socket, and reports
 * the first failing call as text.
 */
#include "netns.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testnet {

std::string BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string err;
  if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    err = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
  } else if ((req.ifr_flags & IFF_UP) == 0) {
    // Adds the bit to the flags just read, because the set call writes the whole flag word.
    req.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
  }
  close(fd);
  return err;
}

}  // namespace testnet
