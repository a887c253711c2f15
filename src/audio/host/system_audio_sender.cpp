#include "audio/host/system_audio_sender.h"

#include <exception>
#include <mutex>
#include <thread>

#include "audio/audio_configuration.h"
#include "audio/host/audio_send_queue.h"
#include "audio/host/loopback_capture.h"

namespace lumaro::remote::platform::audio {

void sendSystemAudio(AudioFrameSink& channel, std::stop_token stop, BufferedLogger& logger,
                     const AudioCaptureFunction& capture) {
  std::stop_source local;
  const std::stop_callback onSessionStop(stop, [&] {
    local.request_stop();
    channel.shutdown();
  });

  channel.sendFrame(audioConfigurationMessage());

  AudioSendQueue queue;
  std::mutex errorMutex;
  std::exception_ptr captureError;
  const AudioCaptureFunction& run = capture ? capture : AudioCaptureFunction(captureSystemAudio);
  std::jthread captureThread([&] {
    try {
      run(local.get_token(), [&](const wire::AudioFramePacket& packet) {
        // Built and discarded: a packet that breaks the AudioFrame rules ends capture
        // here, on the capture thread, with the layout's own text.
        wire::buildAudioFrame(packet);
        queue.push(packet);
      });
      local.request_stop();  // wakes the sender through its stop token
    } catch (...) {
      {
        std::lock_guard lock(errorMutex);
        captureError = std::current_exception();
      }
      local.request_stop();
      channel.shutdown();
    }
  });
  const auto endCapture = [&] {
    local.request_stop();
    captureThread.join();
    std::lock_guard lock(errorMutex);
    if (captureError) std::rethrow_exception(captureError);
  };

  logger.log(LogCategory::Audio, LogLevel::Info,
             "System audio capture started: WASAPI loopback, PCM-S16LE 48000 stereo, maximum "
             "queued=250ms");
  try {
    for (;;) {
      std::optional<wire::AudioFramePacket> packet = queue.waitPop(local.get_token());
      if (!packet) break;
      channel.sendFrame(wire::Frame{wire::typeCode(wire::MessageType::AudioFrame), 0,
                                    wire::buildAudioFrame(*packet)});
    }
  } catch (...) {
    local.request_stop();
    channel.shutdown();
    endCapture();  // the capture thread's error, when it has one, explains this one
    throw;
  }
  endCapture();
}

}  // namespace lumaro::remote::platform::audio
