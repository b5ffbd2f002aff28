/* The least a program can do for one policy read over pcsc-lite, the peer of card_read_bench:
 * per read a context, a connection, the fifteen commands of the read, a disconnection and
 * the context's release, as the card library does, without the log and the decoding. Every
 * answer must end in 90 00. Prints the time per read in microseconds.
 *   pcsc_min_client READER N LE      (LE: the length byte of the seventh command, hex) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <PCSC/winscard.h>

static const char* const kCommands[15] = {
    "00A4040C09666F6D735F726F6F74", "00A4040C07464F4D535F4944", "00A4020C020201",
    "00B0000001", "00B0000101", "00B0000201", NULL /* 00B00003 LE */,
    "00A4040C09666F6D735F726F6F74", "00A4040C08464F4D535F494E53", "00CA01B002",
    "00A4020C028010", "00B0000001", "00B0000101", "00B0000202", "00B00004DC"};

static size_t from_hex(const char* text, unsigned char* out) {
  size_t n = 0;
  for (; text[0] && text[1]; text += 2) {
    unsigned v;
    sscanf(text, "%2x", &v);
    out[n++] = (unsigned char)v;
  }
  return n;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pcsc_min_client READER N LE\n");
    return 2;
  }
  const char* reader = argv[1];
  const int n = atoi(argv[2]);
  unsigned char apdu[15][32];
  size_t length[15];
  char seventh[16];
  snprintf(seventh, sizeof seventh, "00B00003%.2s", argv[3]);
  for (int i = 0; i < 15; ++i) length[i] = from_hex(kCommands[i] ? kCommands[i] : seventh, apdu[i]);

  double t0 = 0;
  for (int read = -1; read < n; ++read) {  /* read -1: the warm-up, not timed */
    if (read == 0) t0 = now();
    SCARDCONTEXT context;
    SCARDHANDLE card;
    DWORD protocol = 0;
    LONG r = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (r != SCARD_S_SUCCESS) {
      fprintf(stderr, "SCardEstablishContext: %s\n", pcsc_stringify_error(r));
      return 1;
    }
    r = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                     &card, &protocol);
    if (r != SCARD_S_SUCCESS) {
      fprintf(stderr, "SCardConnect: %s\n", pcsc_stringify_error(r));
      return 1;
    }
    const SCARD_IO_REQUEST* header =
        protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    for (int i = 0; i < 15; ++i) {
      unsigned char answer[512];
      DWORD answer_length = sizeof answer;
      r = SCardTransmit(card, header, apdu[i], (DWORD)length[i], NULL, answer, &answer_length);
      if (r != SCARD_S_SUCCESS || answer_length < 2 || answer[answer_length - 2] != 0x90 ||
          answer[answer_length - 1] != 0x00) {
        fprintf(stderr, "command %d: %s, %lu bytes\n", i + 1, pcsc_stringify_error(r),
                (unsigned long)answer_length);
        return 1;
      }
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
  }
  printf("%.1f\n", (now() - t0) * 1e6 / n);
  return 0;
}
