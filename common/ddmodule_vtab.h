/* The binary interface between the player and its decoder module.
 *
 * The module is a shared library ("dd-macosx.x86.zll.4" beside the player's
 * executable) that exports one C function, DD_MODULE_ENTRY_SYMBOL, returning
 * its entry table. Plain C so that the module needs nothing of the player.
 *
 * Contract of every entry:
 * - "instance" is the handle that create() returned; "stream" the id that
 *   open_decoder() returned for that instance.
 * - Calls on one instance are serialised by the caller (one mutex per
 *   instance); different instances may be used from different threads at once.
 * - No entry calls back into the host.
 * - Entries documented as bool return non-zero for true; the caller reads the
 *   low byte only.
 */
#ifndef ZORVAN_COMMON_DDMODULE_VTAB_H_
#define ZORVAN_COMMON_DDMODULE_VTAB_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t DDInstance; /* 0 means none */

typedef struct DDModuleVtab {
  /* A new module instance; 0 on failure. */
  DDInstance (*create)(void);
  /* Frees the instance and every stream it opened. */
  void (*destroy)(DDInstance instance);
  /* Opens a decoder stream for a codec id; negative on failure:
   * DD_OPEN_CODEC_UNSUPPORTED when the module does not decode that codec, any
   * other negative value when it could not open the stream otherwise.
   * Video codec ids are the stream's four-character handler code (its four
   * bytes read as a little-endian integer), audio codec ids the wave format
   * tag (0x55 MPEG layer 3); 0 gives a stream that decodes nothing. */
  int (*open_decoder)(DDInstance instance, int codec_id);
  /* bool. Video streams only: DD_PIXEL_FORMAT_I420 or DD_PIXEL_FORMAT_32BIT. */
  int (*set_output_format)(DDInstance instance, int stream, int pixel_format);
  /* bool. Sets the stream up; codec_id 0 keeps the one given to open_decoder.
   * data/length is the stream's first packet (may be null/0), used only to
   * recognise the bitstream; it is not decoded. */
  int (*initialize_decoder)(DDInstance instance, int stream, int codec_id, int chunk_id,
                            const char* data, int length);
  /* bool. Sets one of the DD_OPTION_* values of a video stream; false for
   * unknown options, audio streams and values out of range. */
  int (*set_option)(DDInstance instance, int stream, int option, int value);
  /* bool. Decodes one compressed packet. True when it produced output: the
   * audio samples of this packet, or a video picture: the one of this packet,
   * or with a frame delay (get_frame_delay) the one of that many packets
   * before it. */
  int (*decode)(DDInstance instance, int stream, int chunk_id, const char* data, int length);
  /* The output of the last decode; owned by the stream and valid until the
   * next decode, flush or set-up call on that stream. Null when the last
   * decode produced nothing. A video picture that is not in the output
   * format as decoded is converted on the first call, so that pictures
   * decoded only on the way to a later one cost no conversion; null also
   * when that conversion fails (get_decoded_frame_size and get_status
   * describe the picture without converting it). */
  const char* (*get_decoded_frame)(DDInstance instance, int stream);
  /* Byte size of that output; 0 when the last decode produced nothing. */
  int (*get_decoded_frame_size)(DDInstance instance, int stream);
  /* Optional. The shape of the last output: video (width << 16) | height in
   * pixels; audio (sample rate << 8) | channels; 0 when there is none. */
  int (*get_status)(DDInstance instance, int stream);
  /* Optional. */
  uint64_t (*get_module_id)(void);
  int (*get_major_version)(void);
  int (*get_minor_version)(void);
  int (*get_revision)(void);
  /* Optional. How many packets the picture of a video stream comes out after
   * its own packet: 0 for streams whose every packet gives its own picture,
   * 1 for MPEG-4 streams with B-frames (each reference picture waits for the
   * next one; in packed streams a B-frame waits for its own chunk). Known
   * once the stream's first packet was decoded; 0 for audio. */
  int (*get_frame_delay)(DDInstance instance, int stream);
  /* Optional. bool. Ends a run of video packets (a seek, the end of the
   * stream): the picture the stream still held back becomes the output
   * (true), or there is no output (false); the next packet starts afresh,
   * as the first one after initialize_decoder. */
  int (*flush_decoder)(DDInstance instance, int stream);
  /* Optional. Frees one stream and its buffers; its id may be handed out again
   * by a later open_decoder. Unknown or already closed streams are ignored. */
  void (*close_decoder)(DDInstance instance, int stream);
} DDModuleVtab;

/* open_decoder's result for a codec the module does not decode. */
#define DD_OPEN_CODEC_UNSUPPORTED (-2)

/* Name of the one exported function, of type DDModuleEntryFunction. */
#define DD_MODULE_ENTRY_SYMBOL "zorvan_dd_module_vtab"
typedef const DDModuleVtab* (*DDModuleEntryFunction)(void);

/* The movie's picture width and height in pixels (1 to 16384), as the movie
 * file reports them. Set before initialize_decoder: codecs whose bitstream
 * does not carry the picture size (MS-MPEG4) need them, and once both are set
 * a picture of any other size is refused (decode gives false), so the stream
 * never hands out a picture of a size its caller was not told. */
#define DD_OPTION_PICTURE_WIDTH 1
#define DD_OPTION_PICTURE_HEIGHT 2

/* Planar YUV 4:2:0 of exactly width x height: the Y plane (width x height
 * bytes), then U, then V (each ((width + 1) / 2) x ((height + 1) / 2) bytes),
 * rows top-down, no padding. */
#define DD_PIXEL_FORMAT_I420 2
/* One 32-bit word per pixel, 0xFFRRGGBB in the machine's (little-endian) byte
 * order, i.e. bytes B, G, R, 0xFF; rows bottom-up, no padding. */
#define DD_PIXEL_FORMAT_32BIT 9

#ifdef __cplusplus
}
#endif

#endif /* ZORVAN_COMMON_DDMODULE_VTAB_H_ */
