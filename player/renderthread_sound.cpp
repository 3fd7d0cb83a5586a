// The render thread's sound: setting up the audio engine's stream, starting
// and pausing it, the movie clock (the channel's position, or a MovieClock
// without sound), and the PCM read callback on the audio pump thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ddmodule_wrapper.h"
#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "platform/audio_engine.h"
#include "player/movieclock.h"
#include "player/renderthread.h"
#include "player/renderthread_internal.h"

using namespace renderthread_internal;

// Sound counts as on only when the movie has a non-zero audio codec type and SetUpAudio has not
// turned it off; every method here chooses between the channel and clock_ by this.
bool RenderThread::SoundOn() const { return movie_file_->GetAudioCodecType() != 0 && !audio_off_; }

void RenderThread::SetUpAudio() {
  using namespace platform;
  // A failed step sets audio_off_, so SoundOn turns false and the movie runs on clock_ alone;
  // whatever was created before the failure is left for ReleaseAudio.
  const auto off = [this] { audio_off_ = true; };
  if (AudioSystem::Create(&audio_system_) != kAudioOk) return off();
  unsigned int version = 0;
  if (audio_system_->GetVersion(&version) != kAudioOk || version <= 0x40301) return off();
  if (audio_system_->Init(32) != kAudioOk) return off();
  audio_rate_ = movie_file_->GetAudioSampleRate();
  const unsigned channels = movie_file_->GetAudioChannels();
  // Bytes per sample frame at 16 bits a sample: stereo gives 4. silence_bytes_ is one audio frame
  // of such samples, e.g. 2 channels * 1024 samples * 16 / 8 = 4096 bytes.
  audio_frame_bytes_ = static_cast<int>(channels) * 2;
  silence_bytes_ = static_cast<int>(channels * movie_file_->GetSamplesPerAudioFrame() * 16 / 8);
  // Nothing decoded yet: the first pull reads the first packet.
  audio_frame_ready_ = false;
  // An offset equal to silence_bytes_ with no frame ready makes ReadPcm's first pass find offset
  // >= available and read a packet.
  audio_offset_ = silence_bytes_;
  AudioStreamInfo info;
  // Each audio frame counted at silence_bytes_, plus audio_rate_ * 10 more: 100 frames of 4096
  // bytes at 44100 Hz give 409600 + 441000.
  info.length = static_cast<unsigned>(silence_bytes_) * movie_file_->GetAudioFrameCount() + audio_rate_ * 10;
  info.channels = static_cast<int>(channels);
  info.sample_rate = static_cast<int>(audio_rate_);
  // A tenth of a second of sample frames, e.g. 4410 at 44100 Hz.
  info.decode_buffer_frames = audio_rate_ / 10;
  // The callback runs on the audio pump thread, not on the render thread.
  info.read = [this](void* buffer, unsigned int length) { return ReadPcm(buffer, length); };
  if (audio_system_->CreateStream(info, &audio_stream_) != kAudioOk) return off();
  if (audio_system_->PlaySound(audio_stream_, true, &audio_channel_) != kAudioOk) return off();
  // volume_ is read under state_mutex_; volume_applied_ records that the channel now has it.
  std::lock_guard lock(state_mutex_);
  audio_channel_->SetVolume(volume_);
  volume_applied_ = true;
}

// Without sound the MovieClock runs at rate 1.0 in place of the channel. A failed unpause is
// reported as a stop-level failure and returns false.
bool RenderThread::StartAudioPlayback() {
  if (!SoundOn()) {
    clock_->Start(1.0);
    return true;
  }
  if (audio_channel_->SetPaused(false) == platform::kAudioOk) return true;
  Fail(kSeverityStop, Tr("Could not start audio playback."));
  return false;
}

// DoSeek returns at once when this returns false.
bool RenderThread::StopAudioPlayback() {
  if (!SoundOn()) {
    clock_->Pause();
    return true;
  }
  if (audio_channel_->SetPaused(true) == platform::kAudioOk) return true;
  Fail(kSeverityStop, Tr("Could not stop audio playback."));
  return false;
}

// The order decides the time: the end of the movie pins it to length_ms_, then clock_ without
// sound, then a stale channel leaves it as it is, then the channel's position. It returns false
// only when the position call fails with a result other than the two let through.
bool RenderThread::UpdateCurrentTime() {
  unsigned time = 0;
  if (end_of_movie_) {
    time = length_ms_;
  } else if (!SoundOn()) {
    time = static_cast<unsigned>(clock_->GetTime());
  } else if (sound_stale_) {
    return true;  // the channel is not at the picture's time: current_time_ms_ stands
  } else {
    const platform::AudioResult result = audio_channel_->GetPosition(&time);
    if (result != platform::kAudioOk && result != platform::kAudioErrChannelStolen &&
        result != platform::kAudioErrInvalidHandle) {
      return false;
    }
  }
  // Clamped: with a length of 90000 ms, a position of 90013 becomes 90000 and sets end_of_movie_.
  if (time >= length_ms_) {
    time = length_ms_;
    end_of_movie_ = true;
  }
  std::lock_guard lock(state_mutex_);
  current_time_ms_ = time;
  return true;
}

// After a reader seek, the first audio packet is decoded and the read offset set into it at the
// current time, then the channel is moved there.
void RenderThread::RepositionClock() {
  unsigned now = 0;
  {
    std::lock_guard lock(state_mutex_);
    now = current_time_ms_;
  }
  if (!SoundOn()) {
    clock_->SetTime(static_cast<int>(now));
    return;
  }
  // The channel is paused: the read callback does not run.
  Packet first;
  const int status = reader_->ReadAudioPacket(&first);
  if (status == MovieFile::OK) {
    audio_frame_ready_ = audio_decoder_->Decode(static_cast<int>(first.chunk_id), first.data,
                                                static_cast<int>(first.size));
    // From the packet's start to the target: whole sample frames, so that
    // the channels keep their order.
    const uint64_t into = now > first.time_ms ? now - first.time_ms : 0;  // ms
    // Dividing by 1000 before multiplying by frame bytes keeps whole sample frames: now 10250,
    // packet at 10000, 44100 Hz stereo gives 250 * 44100 / 1000 = 11025 frames * 4 = 44100 bytes.
    audio_offset_ = static_cast<int>(std::min<uint64_t>(into * audio_rate_ / 1000 * audio_frame_bytes_, INT32_MAX));
  } else if (status == MovieFile::END_OF_STREAM || status == MovieFile::DATA_NOT_READY) {
    // No sound at the target (its end, or not read yet): the next pull reads on.
    audio_frame_ready_ = false;
    audio_offset_ = silence_bytes_;
  } else {
    return Fail(kSeverityStop, reader_->GetErrorMessage());
  }
  // sound_stale_ is cleared only after the channel has moved, so UpdateCurrentTime reads the
  // channel again from then on.
  if (audio_channel_->SetPosition(now) != platform::kAudioOk) {
    return Fail(kSeverityStop, Tr("Could not access the audio device."));
  }
  sound_stale_ = false;
}

// Fills length bytes from decoded frames, using silence where a packet decoded none, and reads a
// packet as each is used up; audio_offset_ carries the place from one call to the next. A thread
// that is no longer the live one, or whose feed failed, gets not-ready.
int RenderThread::ReadPcm(void* buffer, unsigned int length) {
  if (render_thread.load() != this || audio_failed_) return platform::kAudioErrNotReady;
  if (length == 0) return platform::kAudioOk;
  auto* out = static_cast<char*>(buffer);
  unsigned int written = 0;
  int offset = audio_offset_;
  for (;;) {
    // A packet that decoded no frame stands in as silence_bytes_ zeros, so the sound keeps its
    // time.
    int available = audio_frame_ready_ ? audio_decoder_->GetDecodedFrameSize() : silence_bytes_;
    if (offset >= available) {
      const int status = reader_->ReadAudioPacket(&audio_packet_);
      if (status == MovieFile::OK) {
        audio_frame_ready_ = audio_decoder_->Decode(static_cast<int>(audio_packet_.chunk_id), audio_packet_.data,
                                                    static_cast<int>(audio_packet_.size));
        offset = 0;
        available = audio_frame_ready_ ? audio_decoder_->GetDecodedFrameSize() : silence_bytes_;
      } else if (status == MovieFile::END_OF_STREAM) {
        // At the end of the stream the rest of the buffer is zeroed and the pull succeeds.
        std::memset(out + written, 0, length - written);
        audio_offset_ = offset;
        return platform::kAudioOk;
      } else if (status == MovieFile::DATA_NOT_READY) {
        // Data not arrived yet: a seek to the current time is asked for under state_mutex_, and
        // the render thread waits there for the data.
        unsigned now = 0;
        {
          std::lock_guard lock(state_mutex_);
          now = CurrentTimeLocked();
          SeekLocked(now, false);
        }
        std::fprintf(stderr, "Warning: buffer underrun occured in FMOD.  Seeking to %u\n", now);
        audio_offset_ = offset;
        return platform::kAudioErrNotReady;
      } else {
        ReportError(kSeverityStop, reader_->GetErrorMessage() + QStringLiteral(" [FMOD]"));
        StopAudioFeed();
        return platform::kAudioErrNotReady;
      }
    }
    if (available <= 0) {
      // Neither samples nor a frame size to stand in: nothing to copy.
      std::memset(out + written, 0, length - written);
      audio_offset_ = offset;
      return platform::kAudioOk;
    }
    // Whatever is smaller, the rest of the frame or the room left: available 4096, offset 4000,
    // 200 bytes of room gives 96.
    const int count = static_cast<int>(std::min<unsigned int>(static_cast<unsigned>(available - offset), length - written));
    if (audio_frame_ready_) {
      std::memcpy(out + written, audio_decoder_->GetDecodedFrame() + offset, static_cast<size_t>(count));
    } else {
      std::memset(out + written, 0, static_cast<size_t>(count));
    }
    offset += count;
    written += static_cast<unsigned int>(count);
    audio_offset_ = offset;
    if (written >= length) return platform::kAudioOk;
  }
}

void RenderThread::ReleaseAudio() {
  // The stream is released before the system closes; the null checks allow a call after a setup
  // that stopped partway.
  if (audio_system_ && audio_stream_ != nullptr) audio_system_->ReleaseSound(audio_stream_);
  if (audio_system_) audio_system_->Close();
  audio_system_.reset();
  audio_stream_ = nullptr;
  audio_channel_ = nullptr;
}
