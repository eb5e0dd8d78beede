"use client";

import { useEffect } from "react";

export const TOAST_DURATION_MS = 3000;

// A floating red box at the bottom of the window. The host mounts a fresh toast for every error, so
// each one gets its full 3000 ms; then onClose clears the error.
export default function ErrorToast({
  message,
  visible,
  onClose,
}: {
  message: string;
  visible: boolean;
  onClose: () => void;
}) {
  useEffect(() => {
    if (!visible) return;
    const timer = window.setTimeout(onClose, TOAST_DURATION_MS);
    return () => window.clearTimeout(timer);
  }, [visible, onClose]);

  if (!visible) return null;
  return (
    <div
      role="alert"
      className="fixed bottom-5 left-1/2 z-50 -translate-x-1/2 rounded-lg bg-red-600/70 px-4 py-2 text-white shadow-lg"
    >
      {message}
    </div>
  );
}
