#include "shell/streamed_call.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

namespace morvat {
namespace {

// How much of a body may wait for the reader: the backend stops reading the page's request while
// this much is queued, so a slow reader holds back the page instead of filling memory.
constexpr std::size_t queue_limit = 8 * 1024 * 1024;

// A page that sends nothing more for this long has given up its call.
constexpr auto idle_limit = std::chrono::minutes(2);

// Refused uploads remembered for their late parts.
constexpr std::size_t refused_kept = 16;

// A length above this is no hint at all (the reader would reserve half of it).
constexpr std::uint64_t length_limit = std::uint64_t{1} << 34;

bool valid_token(std::string_view token) {
    if (token.empty() || token.size() > 64) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

CommandAnswer refusal(std::string_view text) { return {false, json_string(text)}; }

void answer_with(const InvokeResponder& responder, const CommandAnswer& answer) {
    if (answer.ok) {
        responder.resolve(answer.json);
    } else {
        responder.reject(answer.json);
    }
}

}  // namespace

std::optional<StreamedPartInfo> parse_streamed_part(std::string_view query) {
    StreamedPartInfo part;
    if (query.empty()) return part;
    bool has_index = false;
    part.last = false;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (key == "upload") {
            if (!valid_token(value)) return std::nullopt;
            part.upload = std::string(value);
        } else if (key == "part") {
            const auto index = decimal(value);
            if (!index) return std::nullopt;
            part.index = *index;
            has_index = true;
        } else if (key == "length") {
            const auto length = decimal(value);
            if (!length) return std::nullopt;
            if (*length <= length_limit) part.length = *length;
        } else if (key == "last") {
            part.last = true;
        }
        // Other keys are not ours to judge (a cache-buster, say): skipped.
    }
    if (part.upload.empty()) {
        // No upload named: the whole body, whatever else the query says.
        if (has_index) return std::nullopt;
        return StreamedPartInfo{};
    }
    if (!has_index) return std::nullopt;
    return part;
}

// ---- the call ----

StreamedCall::StreamedCall(std::string command, std::string window_label,
                           std::optional<std::uint64_t> length)
    : m_command(std::move(command)), m_window_label(std::move(window_label)), m_length(length) {}

bool StreamedCall::push(std::string piece) {
    if (m_decided || !m_current) return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_given_up) return false;
        m_queued += piece.size();
        m_received += piece.size();
        m_pieces.push_back(std::move(piece));
    }
    m_arrived.notify_one();
    return true;
}

bool StreamedCall::has_room() const {
    std::lock_guard lock(m_mutex);
    return m_queued < queue_limit;
}

void StreamedCall::on_room(std::function<void()> resume) {
    std::unique_lock lock(m_mutex);
    if (m_given_up) return;
    if (m_queued >= queue_limit) {
        m_resume = std::move(resume);
        return;
    }
    lock.unlock();
    if (auto owner = m_owner.lock()) owner->m_hooks.post_to_main(std::move(resume));
}

void StreamedCall::end_part() {
    if (m_decided || !m_current) return;
    Part part = std::move(*m_current);
    m_current.reset();
    if (part.last) {
        {
            std::lock_guard lock(m_mutex);
            m_body_ended = true;
        }
        m_arrived.notify_one();
        m_final = std::move(part.responder);
        return;
    }
    part.responder.resolve("null");
    start_next_part();
}

void StreamedCall::fail_part(std::string_view reason) {
    if (m_decided) return;
    m_decided = refusal("Command " + m_command +
                        ": the request body could not be read: " + std::string(reason));
    answer_parts(*m_decided);
    give_up();
}

bool StreamedCall::next(std::string& out) {
    std::function<void()> resume;
    {
        std::unique_lock lock(m_mutex);
        const bool ready = m_arrived.wait_for(
            lock, idle_limit, [this] { return m_given_up || m_body_ended || !m_pieces.empty(); });
        if (!ready) m_given_up = true;
        if (m_given_up) return false;
        if (m_pieces.empty()) {
            // An empty body stands for no arguments, as it does for a body read whole.
            if (m_received != 0 || m_empty_served) return false;
            m_empty_served = true;
            out.append("{}");
            return true;
        }
        std::string& piece = m_pieces.front();
        out.append(piece);
        m_queued -= piece.size();
        m_taken += piece.size();
        m_pieces.pop_front();
        // The backend waits for room: wake it once there is room, not before (it would stop again).
        if (m_resume && m_queued < queue_limit) std::swap(resume, m_resume);
    }
    if (resume) {
        if (auto owner = m_owner.lock()) owner->m_hooks.post_to_main(std::move(resume));
    }
    return true;
}

std::optional<std::size_t> StreamedCall::remaining_at_most() const {
    std::lock_guard lock(m_mutex);
    if (!m_length) return std::nullopt;
    return static_cast<std::size_t>(*m_length > m_taken ? *m_length - m_taken : 0);
}

void StreamedCall::start_next_part() {
    if (m_current || m_decided) return;
    auto next = m_waiting.find(m_next_part);
    if (next == m_waiting.end()) return;
    m_current = std::move(next->second);
    m_waiting.erase(next);
    // The reader starts with the first part: an upload whose first part never comes costs no
    // thread, only its waiting requests until the page goes away.
    if (m_next_part == 0 && m_start_reader) std::exchange(m_start_reader, nullptr)();
    ++m_next_part;
    // The backend reads the part from here on; `start` may push at once.
    auto start = std::move(m_current->start);
    start(self());
}

void StreamedCall::answer_parts(const CommandAnswer& answer) {
    if (m_current) answer_with(m_current->responder, answer);
    m_current.reset();
    for (auto& [index, part] : m_waiting) answer_with(part.responder, answer);
    m_waiting.clear();
}

void StreamedCall::give_up() {
    {
        std::lock_guard lock(m_mutex);
        m_given_up = true;
        m_pieces.clear();
        m_queued = 0;
        m_resume = nullptr;
    }
    m_arrived.notify_one();
}

// ---- reading a part ----

namespace {

class PartPump : public std::enable_shared_from_this<PartPump> {
public:
    PartPump(std::shared_ptr<StreamedCall> call, ReadSome read, std::size_t piece_size)
        : m_call(std::move(call)), m_read(std::move(read)), m_piece_size(piece_size) {}

    void read_next() {
        m_buffer.resize(m_piece_size);
        // The pump lives while a read or a wait for room holds it.
        m_read(m_buffer.data(), m_buffer.size(),
               [self = shared_from_this()](std::ptrdiff_t n, std::string error) {
                   self->got(n, error);
               });
    }

private:
    void got(std::ptrdiff_t n, const std::string& error) {
        if (n < 0) {
            m_call->fail_part(error);
            return;
        }
        if (n == 0) {
            m_call->end_part();
            return;
        }
        m_buffer.resize(static_cast<std::size_t>(n));
        if (!m_call->push(std::move(m_buffer))) return;
        m_buffer = std::string();
        if (m_call->has_room()) {
            read_next();
        } else {
            m_call->on_room([self = shared_from_this()] { self->read_next(); });
        }
    }

    std::shared_ptr<StreamedCall> m_call;
    ReadSome m_read;
    std::size_t m_piece_size;
    std::string m_buffer;
};

}  // namespace

void pump_part(std::shared_ptr<StreamedCall> call, ReadSome read, std::size_t piece_size) {
    std::make_shared<PartPump>(std::move(call), std::move(read), piece_size)->read_next();
}

// ---- the calls of a shell ----

StreamedCalls::StreamedCalls(StreamedCommands commands, Hooks hooks)
    : m_commands(std::move(commands)), m_hooks(std::move(hooks)) {}

StreamedCalls::~StreamedCalls() { give_up_all(); }

bool StreamedCalls::accepts(std::string_view command) const {
    return m_commands.accepts && m_commands.prepare && m_commands.accepts(command);
}

void StreamedCalls::part_arrived(const InvokeRequest& request, std::string_view query,
                                 InvokeResponder responder,
                                 std::function<void(std::shared_ptr<StreamedCall>)> start) {
    const std::string& command = request.command;
    // Like every application command, meant for the application's own pages only.
    if (!request.local_origin) {
        responder.reject_text("Command " + command + " not allowed by ACL");
        return;
    }
    const auto part = parse_streamed_part(query);
    if (!part) {
        responder.reject_text("Command " + command + ": the address of the body part is malformed");
        return;
    }
    const std::string key = part->upload.empty() ? "#" + std::to_string(m_whole_calls++)
                                                 : request.window_label + "\n" + part->upload;

    std::shared_ptr<StreamedCall> call;
    if (auto open = m_calls.find(key); open != m_calls.end()) {
        call = open->second;
    } else {
        for (const auto& [token, answer] : m_refused) {
            if (token == key) {
                answer_with(responder, answer);
                return;
            }
        }
        // A later part may overtake the first one on its way: it opens the upload and waits.
        call = open_call(request, *part);
        if (!call) {
            responder.reject_text("Command " + command + " not found");
            return;
        }
        m_calls.emplace(key, call);
    }
    if (call->m_command != command) {
        responder.reject_text("Command " + command + ": upload " + part->upload +
                              " belongs to command " + call->m_command);
        return;
    }
    if (part->index < call->m_next_part || call->m_waiting.contains(part->index)) {
        responder.reject_text("Command " + command + ": part " + std::to_string(part->index) +
                              " of upload " + part->upload + " arrived twice");
        return;
    }
    call->m_waiting.emplace(part->index,
                            StreamedCall::Part{part->last, std::move(responder), std::move(start)});
    call->start_next_part();
}

std::shared_ptr<StreamedCall> StreamedCalls::open_call(const InvokeRequest& request,
                                                       const StreamedPartInfo& part) {
    if (!accepts(request.command)) return nullptr;
    std::shared_ptr<StreamedCall> call(
        new StreamedCall(request.command, request.window_label, part.length));
    call->m_self = call;
    call->m_owner = weak_from_this();
    std::weak_ptr<StreamedCalls> weak_owner = weak_from_this();
    std::weak_ptr<StreamedCall> weak_call = call;
    // The reader thread owns nothing of the call but what it reads: the call outlives it, since
    // give_up_all joins it before the calls go.
    StreamedCall* reading = call.get();
    auto prepare = m_commands.prepare;
    auto post = m_hooks.post_to_main;
    call->m_start_reader = [reading, prepare, post, weak_owner, weak_call] {
        reading->m_reader = std::thread([reading, prepare, post, weak_owner, weak_call] {
            PreparedAppCommand command = prepare(reading->m_command, *reading);
            post([weak_owner, weak_call, command = std::move(command)]() mutable {
                auto owner = weak_owner.lock();
                auto call = weak_call.lock();
                if (owner && call) owner->prepared(call, std::move(command));
            });
        });
    };
    return call;
}

void StreamedCalls::prepared(const std::shared_ptr<StreamedCall>& call,
                             PreparedAppCommand command) {
    if (call->m_reader.joinable()) call->m_reader.join();
    {
        std::lock_guard lock(call->m_mutex);
        if (call->m_given_up && !call->m_decided) {
            // Given up while reading (the page went away): nobody waits for an answer.
            close_call(call);
            return;
        }
    }
    if (call->m_decided) {
        close_call(call);
        return;
    }
    if (!command.answer && !command.run)
        command.answer = refusal("Command " + call->m_command + " failed");
    if (command.answer && !call->m_final) {
        // Refused before the body ended: the part being read and the parts to come get the refusal.
        call->m_decided = *command.answer;
        call->answer_parts(*call->m_decided);
        call->give_up();
        for (const auto& [key, open] : m_calls) {
            if (open == call) m_refused.emplace_back(key, *call->m_decided);
        }
        if (m_refused.size() > refused_kept) m_refused.pop_front();
        close_call(call);
        return;
    }
    if (!call->m_final) {
        // Prepared without reading to the end: no answer can be given on a later part.
        call->m_decided = refusal("Command " + call->m_command + " failed");
        call->answer_parts(*call->m_decided);
        call->give_up();
        close_call(call);
        return;
    }
    InvokeResponder final = std::move(*call->m_final);
    call->m_final.reset();
    close_call(call);
    if (command.answer) {
        answer_with(final, *command.answer);
    } else {
        m_hooks.run_command(std::move(command.run), std::move(final));
    }
}

void StreamedCalls::close_call(const std::shared_ptr<StreamedCall>& call) {
    std::erase_if(m_calls, [&](const auto& entry) { return entry.second == call; });
}

void StreamedCalls::give_up_window(std::string_view label) {
    std::vector<std::shared_ptr<StreamedCall>> gone;
    for (const auto& [key, call] : m_calls) {
        if (call->m_window_label == label) gone.push_back(call);
    }
    std::erase_if(m_refused, [&](const auto& entry) {
        return entry.first.starts_with(std::string(label) + "\n");
    });
    for (const auto& call : gone) {
        call->give_up();
        if (call->m_reader.joinable()) call->m_reader.join();
        close_call(call);
    }
}

void StreamedCalls::give_up_all() {
    auto calls = std::move(m_calls);
    m_calls.clear();
    m_refused.clear();
    for (auto& [key, call] : calls) {
        call->give_up();
        if (call->m_reader.joinable()) call->m_reader.join();
    }
}

}  // namespace morvat
