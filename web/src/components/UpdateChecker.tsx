"use client";

import { useEffect } from "react";
import { Channel, invoke } from "@/lib/bridge";

// What the updater service answers to a check. `rid` names the update for the download.
interface UpdateCheck {
  rid: number | null;
  available: boolean;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

async function offerUpdate(): Promise<void> {
  const update = await invoke<UpdateCheck | null>("plugin:updater|check", {});
  if (!update?.available) {
    console.log("No update available");
    return;
  }
  console.log("Update available!", update.version, update.body);

  // Missing notes arrive as null and are shown as the word null.
  const message = `Update to ${update.version} is available!\n\nRelease notes: ${update.body}`;
  const confirmed = await invoke<boolean>("plugin:dialog|ask", {
    message,
    title: "Update Available",
    kind: "info",
    okLabel: "Update",
    cancelLabel: "Cancel",
  });
  if (!confirmed) return;

  // Progress is not shown: the channel has no handler.
  await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: new Channel() });
  await invoke("plugin:process|restart", {});
}

// Asks the updater service once per document load whether a newer version exists and, with the
// user's consent, installs it and restarts. Draws nothing and keeps no state. Failures are left
// unhandled on purpose: the page's crash reporting picks them up, and the user sees nothing.
export default function UpdateChecker() {
  useEffect(() => {
    void offerUpdate();
  }, []);
  return null;
}
