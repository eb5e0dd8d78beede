// The crash-reporting script of every page: the browser SDK, started so that it never talks to
// the network itself. Every envelope and every breadcrumb it produces goes to the native side
// ("plugin:sentry|envelope", "plugin:sentry|breadcrumb"), where the native client sends it with
// the native scope. Bundled with the SDK into one immediately invoked function; only
// `window.Sentry` leaves it.
import * as Sentry from "@sentry/browser";

// The shell's page-side invoke, looked up at call time.
const invoke = async (cmd, args = {}, options) =>
  window.__MORVAT_INTERNALS__.invoke(cmd, args, options);

// Set after the first refused call; from then on this page forwards nothing.
let forwardingStopped = false;

// Page commands travel as requests to the shell's IPC address; the SDK records them as fetch
// breadcrumbs, which must not be forwarded (they would feed themselves).
const ipcAddress = /^https?:\/\/localhost/;
const isIpcUrl = (url) => typeof url === "string" && (url.startsWith("ipc://") || ipcAddress.test(url));

// Whether the value can be written as JSON, as the invoke does with its arguments. A console value
// that holds itself (a tree with parent links) or a BigInt cannot; such a breadcrumb is the page's
// content, not a refusal, and is dropped without stopping the forwarding.
const writable = (value) => {
  try {
    JSON.stringify(value);
    return true;
  } catch {
    return false;
  }
};

const sendToNative = (request) => {
  if (forwardingStopped) return Promise.resolve({ statusCode: 200 });
  const body = typeof request.body === "string" ? request.body : Array.from(request.body);
  return invoke("plugin:sentry|envelope", { envelope: body })
    .catch((error) => {
      console.error("Sending the envelope to the native side failed:", error);
      forwardingStopped = true;
    })
    .then(() => ({ statusCode: 200 }));
};

const options = {
  dsn: "https://123456@morvat-page.invalid/0",
  autoSessionTracking: false,
  transport: (transportOptions) => Sentry.createTransport(transportOptions, sendToNative),
  beforeBreadcrumb: (breadcrumb) => {
    if (forwardingStopped) return null;
    if (breadcrumb && breadcrumb.data && isIpcUrl(breadcrumb.data.url)) return null;
    if (!writable(breadcrumb)) return null;
    invoke("plugin:sentry|breadcrumb", { breadcrumb }).catch((error) => {
      console.error("Sending the breadcrumb to the native side failed:", error);
      forwardingStopped = true;
    });
    return null;
  },
};

window.Sentry = Sentry;
// "__DEBUG__" is replaced by true or false when the native plugin is built.
Sentry.init({ ...options, debug: __DEBUG__ });
