import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// The deadline scale of every test (MORVAT_E2E_DEADLINE_SCALE), read as the window tests read it.
import { deadline } from "../tests/e2e/support/wait.js";

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test/setup.ts"],
    // The first test of a file also loads the chart library and the page modules, which takes seconds
    // on a busy machine; a test waits for what it asserts, so a late start must not fail it.
    testTimeout: deadline(60_000),
    hookTimeout: deadline(10_000),
  },
});
