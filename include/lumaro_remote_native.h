/* Lumaro Remote native core: the C interface of libLumaroRemoteNative.so.
 *
 * Status results are int: 1 = success, 0 = failure with the reason in
 * lmr_error(), a per-thread UTF-8 text owned by the library that stays valid
 * until the next call on the same thread. Documents returned by lmr_snapshot
 * are owned by the caller and released with lmr_free. lmr_tick,
 * lmr_close_viewer and lmr_close must run on the thread that owns the UI's
 * windows (the first thread that calls lmr_tick: lmr_tick and lmr_close_viewer
 * from another thread fail); everything else may be called from any thread. */
#ifndef LUMARO_REMOTE_NATIVE_H
#define LUMARO_REMOTE_NATIVE_H

#ifdef __cplusplus
extern "C" {
#endif

#define LMR_API __attribute__((visibility("default")))

/* Version of this interface: always 1. */
LMR_API int lmr_api_version(void);
/* Opens one instance; smokeTest != 0 uses a private temporary data directory and
 * starts no service. Returns null on failure. */
LMR_API void* lmr_open(int smokeTest);
/* Stops everything and destroys the instance; a null handle is a no-op success. */
LMR_API int lmr_close(void* handle);
/* Creates, feeds or destroys the native Viewer window from the service's state. */
LMR_API int lmr_tick(void* handle);
/* The status document (UTF-8 JSON), or null on failure; free it with lmr_free. */
LMR_API char* lmr_snapshot(void* handle);
/* The commands of lmr_command, with what each reads from text and flag. Any
 * other number fails with "Unknown native command". */
/* flag: Host mode on (nonzero) or off. */
#define LMR_COMMAND_SET_HOST_MODE 1
/* text: a device's "id" from the snapshot's list; flag: request control. */
#define LMR_COMMAND_CONNECT 2
/* Cancels a connection attempt and ends the active session. */
#define LMR_COMMAND_DISCONNECT 3
/* text: the pairing question's requestId; flag: accept. */
#define LMR_COMMAND_ANSWER_PAIRING 4
/* flag: request remote audio in later Viewer sessions. */
#define LMR_COMMAND_SET_REMOTE_AUDIO 5
#define LMR_COMMAND_CHECK_FOR_UPDATES 6
/* flag: automatic updates on. */
#define LMR_COMMAND_SET_AUTOMATIC_UPDATES 7
/* Host mode off, then as LMR_COMMAND_DISCONNECT. */
#define LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT 8
/* flag: low-latency mode in later Viewer sessions (the snapshot's "lowLatency"): the
 * picture is shown as soon as the measured arrival jitter allows instead of after a
 * steady 50 ms, and remote audio keeps smaller buffers. */
#define LMR_COMMAND_SET_LOW_LATENCY 9

/* Runs one native command (LMR_COMMAND_...); a null text counts as empty. */
LMR_API int lmr_command(void* handle, int command, const char* text, int flag);
/* Destroys the native Viewer window, if any; the session goes on. */
LMR_API int lmr_close_viewer(void* handle);
/* Writes the device identifier and the audio preference to the settings file, and the
 * low-latency preference to a file of its own beside it. */
LMR_API int lmr_save_settings(void* handle);
/* Starts the update integration; dispatch receives its callbacks. */
LMR_API int lmr_start_updates(void* handle, void (*dispatch)(int));
/* 1 when an update waits to be installed, 0 when none or on failure. */
LMR_API int lmr_update_pending(void* handle);
/* Stops the service and flushes the log before an update installs. */
LMR_API int lmr_prepare_update(void* handle);
LMR_API int lmr_decline_update(void* handle);
/* Restarts the service if it was stopped, then lets the update integration recover. */
LMR_API int lmr_recover_update(void* handle);
LMR_API int lmr_cancel_updates(void* handle);
/* The calling thread's last-error text; empty after a successful call. */
LMR_API const char* lmr_error(void);
/* Releases a document returned by the library; null is harmless. */
LMR_API void lmr_free(void* p);

#ifdef __cplusplus
}
#endif

#endif /* LUMARO_REMOTE_NATIVE_H */
