#include "shell/streamed_calls.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace morvat {
namespace {

// Bytes asked of the backend per read of a part's body.
constexpr std::size_t piece_size = 1024 * 1024;

CommandAnswer refusal(std::string_view text) { return {false, json_string(text)}; }

// "2 minutes", "90 s", "20 ms": the idle time as the refusals say it.
std::string duration_text(std::chrono::milliseconds idle) {
    using namespace std::chrono;
    if (idle >= minutes(1) && idle % minutes(1) == milliseconds(0)) {
        const auto count = duration_cast<minutes>(idle).count();
        return std::to_string(count) + (count == 1 ? " minute" : " minutes");
    }
    if (idle >= seconds(1) && idle % seconds(1) == milliseconds(0))
        return std::to_string(duration_cast<seconds>(idle).count()) + " s";
    return std::to_string(idle.count()) + " ms";
}

}  // namespace

struct StreamedCalls::Upload {
    struct Part {
        InvokeResponder responder;
        ReadSome body;
    };

    std::string key;
    std::string token;  // the page's; empty for a body sent whole
    std::string command;
    std::string window_label;
    std::shared_ptr<UploadQueue> queue;
    std::thread reader;

    std::uint64_t next_part = 0;             // the number of the next part to read
    std::optional<std::uint64_t> last;       // the last part's number, once it has arrived
    std::map<std::uint64_t, Part> waiting;   // arrived, not read yet
    std::optional<InvokeResponder> reading;  // the part being read (number next_part - 1)
    std::optional<InvokeResponder> final;    // the last part, read: waits for the command
    bool closed = false;

    // "upload <token>", or "the request" for a body sent whole.
    std::string name() const { return token.empty() ? "the request" : "upload " + token; }

    ~Upload() {
        if (reader.joinable()) {
            queue->give_up();
            reader.join();
        }
    }
};

StreamedCalls::StreamedCalls(StreamedCommands commands, Hooks hooks, StreamedLimits limits)
    : m_commands(std::move(commands)), m_hooks(std::move(hooks)), m_limits(limits) {}

StreamedCalls::~StreamedCalls() { give_up_all(); }

bool StreamedCalls::accepts(std::string_view command) const {
    return m_commands.accepts && m_commands.prepare && m_commands.accepts(command);
}

void StreamedCalls::part_arrived(const InvokeRequest& request, std::string_view query,
                                 InvokeResponder responder, ReadSome body) {
    const std::string& command = request.command;
    // The backend calls in from the web engine's callbacks: whatever fails here becomes this
    // request's answer, never an exception in the web engine.
    try {
        // Like every application command, meant for the application's own pages only.
        if (!request.local_origin) {
            responder.reject_text("Command " + command + " not allowed by ACL");
            return;
        }
        const auto part = parse_streamed_part(query);
        if (!part) {
            responder.reject_text("Command " + command +
                                  ": the address of the body part is malformed");
            return;
        }
        arrive(request, *part, responder, std::move(body));
    } catch (const std::exception& e) {
        responder.reject_text("Command " + command + " failed: " + e.what());
    } catch (...) {
        responder.reject_text("Command " + command + " failed");
    }
}

void StreamedCalls::arrive(const InvokeRequest& request, const StreamedPart& part,
                           InvokeResponder responder, ReadSome body) {
    const std::string& command = request.command;
    const bool whole = part.upload.empty();
    const std::string part_name =
        "part " + std::to_string(part.index) + " of upload " + part.upload;
    std::string key =
        whole ? "#" + std::to_string(m_whole_calls++) : request.window_label + "\n" + part.upload;

    std::shared_ptr<Upload> upload;
    if (auto open = m_uploads.find(key); open != m_uploads.end()) {
        upload = open->second;
    } else if (const CommandAnswer* ended = remembered(key)) {
        responder.answer(*ended);
        return;
    } else if (!accepts(command)) {
        responder.reject_text(command_not_found_text(command));
        return;
    } else if (!body && !whole) {
        // Checked before opening: a body-less part costs no upload.
        responder.reject_text("Command " + command + ": " + part_name + " has no body");
        return;
    } else {
        // A later part may overtake the first one on its way: it opens the upload and waits.
        upload = open_upload(request, part, std::move(key), responder);
        if (!upload) return;
    }

    if (upload->command != command) {
        responder.reject_text("Command " + command + ": upload " + part.upload +
                              " belongs to command " + upload->command);
        return;
    }
    if (!body && !whole) {
        responder.reject_text("Command " + command + ": " + part_name + " has no body");
        return;
    }
    if (part.index < upload->next_part || upload->waiting.contains(part.index)) {
        responder.reject_text("Command " + command + ": " + part_name + " arrived twice");
        return;
    }
    auto after_last = [&](std::uint64_t index) {
        return "Command " + command + ": part " + std::to_string(index) + " of upload " +
               part.upload + " came after its last part, part " + std::to_string(*upload->last);
    };
    if (upload->last && (part.index > *upload->last || part.last)) {
        responder.reject_text(after_last(part.index));
        return;
    }
    // The next part to read never waits long: it is always taken.
    if (part.index != upload->next_part && upload->waiting.size() >= m_limits.parts_waiting) {
        responder.reject_text("Command " + command + ": " + part_name +
                              " came too far ahead (at most " +
                              std::to_string(m_limits.parts_waiting) +
                              " parts of an upload wait for the parts before them)");
        return;
    }
    if (part.last) {
        upload->last = part.index;
        // Parts numbered past the last one would never be read.
        for (auto it = upload->waiting.upper_bound(part.index); it != upload->waiting.end();) {
            it->second.responder.reject_text(after_last(it->first));
            it = upload->waiting.erase(it);
        }
    }
    upload->waiting.emplace(part.index, Upload::Part{std::move(responder), std::move(body)});
    start_next_part(upload);
}

std::shared_ptr<StreamedCalls::Upload> StreamedCalls::open_upload(
    const InvokeRequest& request, const StreamedPart& part, std::string key,
    const InvokeResponder& responder) {
    const std::string& command = request.command;
    const bool whole = part.upload.empty();
    auto refuse = [&](const CommandAnswer& answer) {
        responder.answer(answer);
        // The upload's other parts, on their way, get the same answer.
        if (!whole) remember(key, answer);
        return nullptr;
    };
    if (m_uploads.size() >= m_limits.uploads_at_once) {
        return refuse(refusal("Command " + command + ": too many uploads at once (at most " +
                              std::to_string(m_limits.uploads_at_once) + " are read at a time)"));
    }

    auto upload = std::make_shared<Upload>();
    upload->key = key;
    upload->token = part.upload;
    upload->command = command;
    upload->window_label = request.window_label;
    upload->queue = std::make_shared<UploadQueue>(m_limits.queued_bytes, m_limits.idle, part.length,
                                                  m_hooks.post_to_main);

    // The reader thread holds the queue and nothing of the shell: what it prepared goes to the
    // main thread as a task, which finds the upload there if it is still open. The upload joins
    // the thread before it goes.
    auto work = [queue = upload->queue, prepare = m_commands.prepare, post = m_hooks.post_to_main,
                 command, weak_self = weak_from_this(),
                 weak_upload = std::weak_ptr<Upload>(upload)] {
        std::optional<PreparedCommand> prepared;
        try {
            prepared = prepare(command, *queue);
        } catch (const std::exception& e) {
            prepared = PreparedCommand{refusal("Command " + command + " failed: " + e.what()), {}};
        } catch (...) {
            prepared = PreparedCommand{refusal("Command " + command + " failed"), {}};
        }
        try {
            post([weak_self, weak_upload, prepared = std::move(prepared)]() mutable {
                auto self = weak_self.lock();
                auto upload = weak_upload.lock();
                if (self && upload) self->prepared(upload, std::move(prepared));
            });
        } catch (...) {
            // Out of memory even for the task: the upload ends with its page or the shell.
        }
    };
    try {
        upload->reader =
            m_hooks.start_thread ? m_hooks.start_thread(std::move(work)) : std::thread(work);
    } catch (const std::exception& e) {
        return refuse(refusal("Command " + command + " failed: " + e.what()));
    }
    m_uploads.emplace(std::move(key), upload);
    return upload;
}

void StreamedCalls::start_next_part(const std::shared_ptr<Upload>& upload) {
    if (upload->closed || upload->reading || upload->final) return;
    auto next = upload->waiting.find(upload->next_part);
    if (next == upload->waiting.end()) return;
    Upload::Part part = std::move(next->second);
    upload->waiting.erase(next);
    ++upload->next_part;
    upload->reading = std::move(part.responder);
    if (!part.body) {
        // A body sent whole without one: no arguments (only a whole body gets here).
        part_ended(upload, std::nullopt);
        return;
    }
    pump_part(upload->queue, std::move(part.body), piece_size,
              [weak_self = weak_from_this(),
               weak_upload = std::weak_ptr<Upload>(upload)](std::optional<std::string> failure) {
                  auto self = weak_self.lock();
                  auto upload = weak_upload.lock();
                  if (self && upload) self->part_ended(upload, std::move(failure));
              });
}

void StreamedCalls::part_ended(const std::shared_ptr<Upload>& upload,
                               std::optional<std::string> failure) {
    if (upload->closed || !upload->reading) return;
    if (failure) {
        end_upload(upload, refusal("Command " + upload->command +
                                   ": the request body could not be read: " + *failure));
        return;
    }
    InvokeResponder responder = std::move(*upload->reading);
    upload->reading.reset();
    if (upload->last && *upload->last + 1 == upload->next_part) {
        upload->final = std::move(responder);
        upload->queue->end();
        return;
    }
    responder.resolve("null");
    start_next_part(upload);
}

void StreamedCalls::prepared(const std::shared_ptr<Upload>& upload,
                             std::optional<PreparedCommand> command) {
    if (upload->closed) return;
    if (upload->reader.joinable()) upload->reader.join();
    const std::string& name = upload->command;
    if (upload->queue->idled_out()) {
        end_upload(upload,
                   refusal("Command " + name + ": " + upload->name() +
                           " was given up: nothing arrived for " + duration_text(m_limits.idle)));
        return;
    }
    if (!command) command = PreparedCommand{refusal(command_not_found_text(name)), {}};
    if (!command->answer && !command->run) command->answer = refusal("Command " + name + " failed");
    if (!upload->final) {
        // Refused before the body ended (or prepared without reading it to its end): the part
        // being read and the parts still to come get the refusal.
        end_upload(upload,
                   command->answer ? *command->answer : refusal("Command " + name + " failed"));
        return;
    }
    InvokeResponder final = std::move(*upload->final);
    upload->final.reset();
    // Nothing else of the upload waits (the parts past the last were refused as they came).
    end_upload(upload, refusal("Command " + name + ": " + upload->name() +
                               " has ended; no more parts are taken"));
    if (command->answer) {
        final.answer(std::move(*command->answer));
    } else {
        m_hooks.run_command(std::move(command->run), std::move(final));
    }
}

void StreamedCalls::end_upload(const std::shared_ptr<Upload>& upload, const CommandAnswer& answer) {
    if (upload->closed) return;
    if (upload->reading) upload->reading->answer(answer);
    upload->reading.reset();
    for (auto& [index, part] : upload->waiting) part.responder.answer(answer);
    upload->waiting.clear();
    if (upload->final) upload->final->answer(answer);
    upload->final.reset();
    close_upload(upload);
    if (!upload->token.empty()) remember(upload->key, answer);
}

void StreamedCalls::close_upload(const std::shared_ptr<Upload>& upload) {
    upload->closed = true;
    upload->queue->give_up();
    if (upload->reader.joinable()) upload->reader.join();
    m_uploads.erase(upload->key);
}

void StreamedCalls::remember(const std::string& key, const CommandAnswer& answer) {
    const auto now = std::chrono::steady_clock::now();
    m_ended[key] = Ended{answer, now};
    m_ended_order.emplace_back(now, key);
    while (m_ended.size() > m_limits.ended_kept && !m_ended_order.empty()) {
        const auto& [at, oldest] = m_ended_order.front();
        if (auto it = m_ended.find(oldest); it != m_ended.end() && it->second.at == at)
            m_ended.erase(it);
        m_ended_order.pop_front();
    }
}

const CommandAnswer* StreamedCalls::remembered(const std::string& key) {
    // A part later than this opens a new upload, which waits for a part 0 that never comes and
    // is given up after the idle time: still answered, and nothing is kept for long.
    const auto expired = std::chrono::steady_clock::now() - m_limits.remembered_for;
    while (!m_ended_order.empty() && m_ended_order.front().first <= expired) {
        const auto& [at, oldest] = m_ended_order.front();
        if (auto it = m_ended.find(oldest); it != m_ended.end() && it->second.at == at)
            m_ended.erase(it);
        m_ended_order.pop_front();
    }
    auto it = m_ended.find(key);
    return it == m_ended.end() ? nullptr : &it->second.answer;
}

void StreamedCalls::give_up_window(std::string_view label) {
    std::vector<std::shared_ptr<Upload>> gone;
    for (const auto& [key, upload] : m_uploads) {
        if (upload->window_label == label) gone.push_back(upload);
    }
    for (const auto& upload : gone) {
        end_upload(upload, refusal("Command " + upload->command + ": " + upload->name() +
                                   " was given up: its page went away"));
    }
}

void StreamedCalls::give_up_all() {
    auto uploads = std::move(m_uploads);
    m_uploads.clear();
    m_ended.clear();
    m_ended_order.clear();
    for (auto& [key, upload] : uploads) {
        upload->closed = true;
        upload->queue->give_up();
        if (upload->reader.joinable()) upload->reader.join();
    }
}

}  // namespace morvat
