// JourneyWords: every text the first-run journey shows, in one table, worded for this
// computer's Linux desktop: the grants are the X display, the accessibility bus and
// the sound server's microphone, and no dialog of the system asks for them. Constants
// and a few pure builders; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::settings::JourneyWords {

inline constexpr std::string_view windowTitle = "Welcome to Quorvan";

namespace Rail {
inline constexpr std::string_view welcome = "Welcome", permissions = "Permissions", recoveryKey = "Recovery key",
                                  plugIn = "Plug in your AIs", localModels = "Local models", sayHello = "Say hello";
}
namespace Stepper {
inline constexpr std::string_view screenRecording = "Screen and system audio", accessibility = "Accessibility",
                                  microphone = "Microphone";
}
namespace Welcome {
inline constexpr std::string_view title = "Quorvan.";
inline constexpr std::string_view para1 =
    "Quorvan gives your AIs a shared memory of your work. It remembers what you do on this computer and gives each AI "
    "the context it needs. Every correction makes them smarter.";
inline constexpr std::string_view para2 =
    "No account, no email, no credit card, no subscription, no telemetry. Local and encrypted. Easy to remove in one "
    "click.";
inline constexpr std::string_view button = "Setup Quorvan";
inline constexpr std::string_view termsTick = "I agree to the terms.";
// The terms travel with the program (the settings app's resource bundle), so the link
// opens the very text the user agrees to, with no web site needed.
inline constexpr std::string_view termsFile = "terms.html";
inline constexpr std::string_view updatesTick = "Automatically install updates.";
// Said when the agreement cannot be kept on the disk (before the cause): setup waits.
inline constexpr std::string_view termsNotKept =
    "Your agreement could not be saved, so setup has not gone on (make room on the disk, or let your user write to "
    "the data folder, then press Setup Quorvan again): ";
// Said under Setup Quorvan while the daemon, which makes its store only once the terms
// are agreed, has not answered yet.
inline constexpr std::string_view starting = "Quorvan is starting now that you have agreed. This can take a minute.";
}  // namespace Welcome
namespace Permission {
inline constexpr std::string_view granted = "\u2713 Permission granted", next = "Next",
                                  awaiting = "Waiting for permission state to change.";
}
namespace ScreenRecording {
inline constexpr std::string_view title = "Screen & Audio Recording";
inline constexpr std::string_view para1 =
    "Quorvan records your work, your AI's work, and your meetings, and it's very good at it. We need the screen/audio "
    "permission to do that.";
inline constexpr std::string_view para2 = "Recordings are local and encrypted. You can pause any time from the tray.";
inline constexpr std::string_view customizeHint =
    "You can deeply customize what gets recorded (or not) in settings after setup is complete.";
inline constexpr std::string_view hint =
    "**What happens next?**\nOn Linux no dialog asks: Quorvan records as soon as it can read your X display. If this "
    "screen stays, log in to an X11 session (or one with XWayland) and open setup again.";
inline constexpr std::string_view button = "Ask for Screen Recording";
}  // namespace ScreenRecording
namespace Accessibility {
inline constexpr std::string_view title = "Accessibility";
inline constexpr std::string_view body =
    "Reading your windows' layout tells Quorvan which app, which document and which call you are in, so memories land "
    "in the right place.";
inline constexpr std::string_view hint =
    "**Important Note**\nThis switches on your desktop's accessibility bus (AT-SPI) for your session. Quorvan never "
    "controls anything: it reads, and nothing more. No clicks, no typing, ever. No restart needed.";
inline constexpr std::string_view button = "Ask for Accessibility";
}  // namespace Accessibility
namespace Microphone {
inline constexpr std::string_view title = "Microphone";
inline constexpr std::string_view body =
    "When Quorvan is transcribing meetings it needs to capture your side of the meeting. For that we need a simple "
    "microphone permission. Everything stays on this computer.";
inline constexpr std::string_view button = "Allow microphone";
inline constexpr std::string_view granted = "\u2713 Microphone granted";
inline constexpr std::string_view refused =
    "The sound server refused Quorvan. Check that your user may record audio (PulseAudio or PipeWire access), then "
    "try again.";
// A machine without a microphone source can never grant one: the user goes on without
// meeting recording and learns what turns it on later.
inline constexpr std::string_view missing =
    "No microphone was found. Plug in a headset or a USB microphone (or start your sound server) and Quorvan records "
    "your side of meetings from then on.";
inline constexpr std::string_view skip = "go on without meeting recording";
}  // namespace Microphone
namespace RecoveryKey {
inline constexpr std::string_view title = "Write these twelve words down.";
inline constexpr std::string_view para1 =
    "Quorvan encrypts your memory on this computer. These twelve words are the key. They are the only way to open your "
    "memory again if this computer is replaced, wiped, or its login keyring is lost.";
inline constexpr std::string_view para2 =
    "Write them on paper and keep them somewhere safe. Quorvan cannot recover them for you, and nobody else has a copy.";
inline constexpr std::string_view hint = "You can see these words again any time in Settings \u203A Recovery.";
inline constexpr std::string_view tick = "I have written these twelve words down.";
inline constexpr std::string_view next = "Next";
inline constexpr std::string_view reading = "Reading your recovery key\u2026";
// Said when the step cannot be marked done on the disk (before the cause).
inline constexpr std::string_view notKept =
    "That you wrote the words down could not be saved, so setup has not gone on (make room on the disk, or let your "
    "user write to the data folder, then press Next again): ";
}  // namespace RecoveryKey
namespace PlugIn {
inline constexpr std::string_view eyebrow = Rail::plugIn;
inline constexpr std::string_view title = "Upgrade Your AIs with Quorvan";
inline constexpr std::string_view body =
    "The following AIs can be upgraded, select one or more to link them. Also note, you may unlink any time from the "
    "settings menu with a single click.";
inline constexpr std::string_view continueButton = "Next", selectAll = "select all", unselectAll = "unselect all";
// The way on while no app is plugged in, and the line above it: whether any of the
// listed apps is installed here decides its words.
inline constexpr std::string_view skip = "Skip for now";
std::string noAppLine(bool anyInstalled);
}  // namespace PlugIn
namespace LocalModels {
inline constexpr std::string_view title = "Local models";
inline constexpr std::string_view body =
    "Quorvan names your moments, chapters and meetings with small models that run on this computer. Nothing leaves "
    "it. They are downloading now, and you can keep setting up while they finish in the background.";
inline constexpr std::string_view rowRuntime = "Ollama runtime", rowNaming = "Naming model",
                                  rowTranscription = "Transcription model";
// While no download runs (the setup is not running, or left steps for later), and
// once everything is in.
inline constexpr std::string_view bodyIdle =
    "Quorvan names your moments, chapters and meetings with small models that run on this computer. Nothing leaves "
    "it. They are not downloading right now: what is missing is fetched when it is first needed.";
inline constexpr std::string_view bodyDone =
    "Quorvan names your moments, chapters and meetings with small models that run on this computer. Nothing leaves "
    "it. They are on this computer already.";
inline constexpr std::string_view rowDone = "Done", rowWaiting = "Waiting", rowPresent = "already on this computer";
inline constexpr std::string_view rowSkipped = "Not now \u2014 fetched when first needed";
inline constexpr std::string_view continueButton = "Continue", cancelButton = "Cancel install";
inline constexpr std::string_view confirmTitle = "Cancel the install?";
inline constexpr std::string_view confirmBody =
    "Quorvan stops the download, unplugs the AIs it plugged in, removes what it installed, and quits. Nothing this "
    "computer already had is touched.";
inline constexpr std::string_view confirmDeletes = "Quorvan will remove:", confirmKeeps = "And keeps:";
inline constexpr std::string_view confirmNothing = "Nothing has been installed yet, so nothing is deleted.";
inline constexpr std::string_view confirmProceed = "Cancel install", confirmKeep = "Keep going";
inline constexpr std::string_view cancelFailedTitle = "Could not stop the download";
// The same alert once the download was stopped here, or none was running: the cancel was
// carried out here all the same.
inline constexpr std::string_view cancelDoneHereTitle = "The install was cancelled";
// Said only when the download was stopped here after all; what was removed follows.
inline constexpr std::string_view cancelFailedBody =
    "The tray app did not answer, so Quorvan stopped the download itself before removing what it had installed.";
// Said when no download was running any more.
inline constexpr std::string_view cancelNoAnswerBody =
    "The tray app did not answer, so Quorvan cancelled the install from here.";
// What became of Quorvan's recorder, which the tray app would have stopped.
inline constexpr std::string_view recorderAlreadyStopped =
    "Quorvan's recorder had already stopped by itself: it records nothing once your agreement to the terms is gone.";
inline constexpr std::string_view recorderStoppedWhenAsked = "Quorvan's recorder was asked to stop, and it has stopped.";
inline constexpr std::string_view recorderStoppedByServiceManager =
    "Quorvan's recorder was stopped through the service manager.";
inline constexpr std::string_view recorderNotStopped =
    "Quorvan's recorder could not be stopped from here. It records nothing without your agreement to the terms; "
    "log out, or end its quorvan process, to stop it.";
inline constexpr std::string_view cancelFailedButton = "OK";

std::string rowState(std::string_view state, const std::optional<std::string>& size);
std::string rowProgress(std::string_view done, std::string_view total);
std::string rowProgressSoFar(std::string_view done);
std::string totalLine(std::string_view done, std::string_view total);
std::string estimate(std::string_view clock, std::int64_t minutes);
std::string hint(const std::optional<std::string>& app, std::string_view total, bool nothingStaysBehind = true);
}  // namespace LocalModels
namespace SayHello {
inline constexpr std::string_view eyebrow = "Last step", title = "To complete setup do these 2 things:";
inline constexpr std::string_view stepOne = "Restart your Claude (or other AI)",
                                  stepOneSub = "Quit it and open it again, so it picks up Quorvan.";
inline constexpr std::string_view stepTwo = "Type \"hello\" in your Claude (or other AI)",
                                  stepTwoSub = "Quorvan answers and finishes setup in the chat.";
inline constexpr std::string_view bothLine = "\u26A0\uFE0F Setup requires both of those steps.";
inline constexpr std::string_view waitingButton = "Your move", listeningLine = "listening for your AI",
                                  closeButton = "Close setup", receivedLine = "hello received";
// With no AI app plugged in (the plug-in step skipped): setup ends here, and says where
// an app is connected later.
inline constexpr std::string_view noAppTitle = "Setup is done \u2014 no AI app is plugged in yet.";
inline constexpr std::string_view noAppBody =
    "Quorvan is recording and keeps your memory on this computer. When you want an AI app to use it, connect one "
    "later under Settings \u2192 Connected Apps, with a single click.";
inline constexpr std::string_view finishButton = "Finish setup";
}  // namespace SayHello
namespace Warming {
inline constexpr std::string_view line = "One moment, getting the assistant ready\u2026";
}
namespace Done {
inline constexpr std::string_view eyebrow = "Done", title = "Quorvan is installed.",
                                  body = "Thanks for trying out Quorvan.", quitButton = "Quit setup";
}

}  // namespace quorvan::settings::JourneyWords
