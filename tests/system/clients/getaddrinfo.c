/* Prints what getaddrinfo gives for a name: one IPv4 or IPv6 address per line, or the name of
 * its error code. Built against a C library of the test's choice (musl-gcc -static).
 * Usage: getaddrinfo NAME inet|unspec */
#define _GNU_SOURCE /* glibc's EAI_NODATA */
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

static const char *ErrorName(int code) {
  switch (code) {
    case EAI_NONAME: return "EAI_NONAME";
    case EAI_AGAIN: return "EAI_AGAIN";
    case EAI_FAIL: return "EAI_FAIL";
#ifdef EAI_NODATA
    case EAI_NODATA: return "EAI_NODATA";
#endif
    default: return gai_strerror(code);
  }
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s NAME inet|unspec\n", argv[0]);
    return 2;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = strcmp(argv[2], "inet") == 0 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo *found = NULL;
  int code = getaddrinfo(argv[1], NULL, &hints, &found);
  if (code != 0) {
    printf("%s\n", ErrorName(code));
    return 1;
  }
  for (struct addrinfo *a = found; a != NULL; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN];
    const void *bytes = a->ai_family == AF_INET
                            ? (const void *)&((struct sockaddr_in *)a->ai_addr)->sin_addr
                            : (const void *)&((struct sockaddr_in6 *)a->ai_addr)->sin6_addr;
    printf("%s\n", inet_ntop(a->ai_family, bytes, text, sizeof text));
  }
  freeaddrinfo(found);
  return 0;
}
