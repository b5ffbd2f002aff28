/* slvscrd: reading the electronic OMS policy card through PC/SC.
 *
 * The host binds every export by name. All are plain cdecl functions under their undecorated
 * names; integers are 32-bit, texts are zero-terminated Windows-1251 strings. A text result
 * points into storage the library owns; copy it before the next call that rewrites it, never
 * free it. A failure gives 0 or the empty text and leaves its message for scGetErrorString.
 */
#ifndef SLVSCRD_H
#define SLVSCRD_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SLVSCRD_CALL __cdecl
#else
#define SLVSCRD_CALL
#endif

/* diagnostics */
int SLVSCRD_CALL scAvailable(void);
const char* SLVSCRD_CALL scGetDebugInfo(void);
const char* SLVSCRD_CALL scGetErrorString(void);
const char* SLVSCRD_CALL scVersionInfo(void);

/* readers and presence */
int SLVSCRD_CALL scCountReaders(void);
const char* SLVSCRD_CALL scGetReaderByIndex(int index);
const char* SLVSCRD_CALL scGetReaders(const char* separator);
int SLVSCRD_CALL scReaderConnected(const char* reader);
int SLVSCRD_CALL scReaderCanRead(const char* reader);

/* the card */
int SLVSCRD_CALL scGetCardType(const char* reader);
int SLVSCRD_CALL scReadInfo(const char* reader, int type);

/* the policy record */
int SLVSCRD_CALL scFillTestInfo(void);
const char* SLVSCRD_CALL scGetInfoString(const char* separator);
const char* SLVSCRD_CALL scGetInfo(int index);
const char* SLVSCRD_CALL scGetFullInfoString(void);

#ifdef __cplusplus
}
#endif

#endif
