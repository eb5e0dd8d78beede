"use client";

import { useEffect, useEffectEvent, useState } from "react";
import { listen, unlisten } from "@/lib/bridge";

const SEARCH_STATUS = "search-status";

// Follows the event "search-status" of any sender while the calling component is shown: hands each
// payload to `onStatus` and gives the last one (null before the first). The subscription is dropped
// when the component goes, also when it goes before the subscription has been confirmed.
export function useSearchStatus(onStatus: (status: string) => void): string | null {
  const [lastStatus, setLastStatus] = useState<string | null>(null);
  const statusArrived = useEffectEvent((status: string) => {
    setLastStatus(status);
    onStatus(status);
  });

  useEffect(() => {
    let shown = true;
    let eventId: number | null = null;
    listen<string>(SEARCH_STATUS, ({ payload }) => statusArrived(payload))
      .then((id) => {
        if (shown) eventId = id;
        else void unlisten(SEARCH_STATUS, id).catch(() => {});
      })
      .catch((error) => console.error("Failed to listen for search status:", error));
    return () => {
      shown = false;
      if (eventId !== null) void unlisten(SEARCH_STATUS, eventId).catch(() => {});
    };
  }, []);

  return lastStatus;
}
