import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

import { deadline } from "../../../tests/e2e/support/wait.js";

// waitFor and findBy* wait for the state they assert; on a busy machine that can take a while.
configure({ asyncUtilTimeout: deadline(15_000) });

afterEach(() => {
  cleanup();
  delete window.__MORVAT_INTERNALS__;
  vi.restoreAllMocks();
});

// jsdom lays nothing out: the chart's container needs a resize observer, and marked rows scroll.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResizeObserver as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= function scrollIntoView() {};
