// The page side of the bridge, and the script every page gets at document start.

#include "shell/core.hpp"

namespace morvat {
namespace {

// Defines the page side of the bridge. Kept free of page framework code: it must run before any
// page script and must not be replaced by one (the global is read-only).
constexpr std::string_view bridge_script = R"JS((function () {
  "use strict";
  if (window.__MORVAT_INTERNALS__) return;
  function freshId() {
    var id;
    do { id = window.crypto.getRandomValues(new Uint32Array(1))[0]; }
    while (id === 0 || Object.prototype.hasOwnProperty.call(window, "_" + id));
    return id;
  }
  function transformCallback(callback, once) {
    var id = freshId();
    var key = "_" + id;
    Object.defineProperty(window, key, {
      configurable: true,
      writable: false,
      value: function (result) {
        if (once) delete window[key];
        return callback ? callback(result) : undefined;
      }
    });
    return id;
  }
  function unregisterCallback(id) { delete window["_" + id]; }
  // One request to the command scheme: resolves with the answer's value, or rejects with it when
  // the call was refused.
  function post(address, body) {
    // text/plain keeps the cross-scheme request simple (no preflight).
    return fetch(address, {
      method: "POST",
      body: body,
      headers: { "Content-Type": "text/plain;charset=UTF-8" }
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (!response.ok) throw value;
        return value;
      });
    });
  }
  function invoke(cmd, args) {
    var body = JSON.stringify(args === undefined || args === null ? {} : args);
    return post("ipc://localhost/" + encodeURIComponent(cmd), body);
  }
  // A body in parts: `parts` iterates Uint8Arrays whose bytes, joined, are the JSON text of the
  // arguments; `length` is at most the joined length. Each part is a request of its own (four at a
  // time), so that neither side ever holds the whole text; the last part's answer is the call's.
  function invokeParts(cmd, parts, length) {
    var token = freshId().toString(36) + Date.now().toString(36);
    var address = "ipc://localhost/" + encodeURIComponent(cmd) + "?upload=" + token +
      (length >= 0 ? "&length=" + Math.ceil(length) : "") + "&part=";
    return new Promise(function (resolve, reject) {
      var index = 0, inFlight = 0, settled = false, ahead;
      function fail(error) { if (!settled) { settled = true; reject(error); } }
      function send(body, last) {
        inFlight += 1;
        post(address + index++ + (last ? "&last" : ""), body).then(function (value) {
          inFlight -= 1;
          if (settled) return;
          if (last) { settled = true; return resolve(value); }
          pump();
        }, function (error) {
          inFlight -= 1;
          fail(error);
        });
      }
      function pump() {
        try {
          while (!settled && inFlight < 4 && !ahead.done) {
            var body = ahead.value;
            ahead = parts.next();
            send(body, ahead.done);
          }
        } catch (error) {
          fail(error);
        }
      }
      try {
        if (typeof parts[Symbol.iterator] === "function") parts = parts[Symbol.iterator]();
        ahead = parts.next();
      } catch (error) {
        return fail(error);
      }
      if (ahead.done) return send(new Uint8Array(0), true);
      pump();
    });
  }
  Object.defineProperty(window, "__MORVAT_INTERNALS__", {
    configurable: false,
    writable: false,
    value: Object.freeze({
      invoke: invoke,
      invokeParts: invokeParts,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: "@LABEL@" }) })
    })
  });
})();
)JS";

}  // namespace

// Builds the script every page gets at document start. It is the bridge text with the window label
// filled in, followed by each plugin's non-empty init script in plugin order.
std::string ShellCore::page_init_script() const {
    std::string script(bridge_script);
    // One window per web view; the label is fixed when the view is created.
    auto at = script.find("@LABEL@");
    // With no configured window the label falls back to "main". Otherwise the first window's label
    // is used, whichever view the script is given to.
    std::string label = m_settings.windows.empty() ? "main" : m_settings.windows.front().label;
    // The label is JSON-encoded to escape quotes and backslashes, then its outer quotes are cut
    // off because the placeholder already sits inside a JS string literal. For example, the label
    // a"b encodes to "a\"b" and is inserted as a\"b.
    const std::string quoted = to_json_text(nlohmann::json(label));
    script.replace(at, 7, quoted.substr(1, quoted.size() - 2));
    // Plugin scripts come after the bridge has defined window.__MORVAT_INTERNALS__, so they can
    // use it. The newlines around each one keep a script that ends in a line comment from
    // swallowing the code after it.
    for (const auto& plugin : m_plugins) {
        if (plugin.init_script.empty()) continue;
        script += '\n';
        script += plugin.init_script;
        script += '\n';
    }
    return script;
}

}  // namespace morvat
