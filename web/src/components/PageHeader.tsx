"use client";

import { usePathname, useRouter } from "next/navigation";
import { toggleButtonClass } from "./toggleButtonClass";

// The search page's document is also reached by its file name when the window first opens it.
const HOME_PATHS = new Set(["", "index", "index.html"]);

export default function PageHeader() {
  const router = useRouter();
  const path = (usePathname() ?? "").replace(/^\//, "");
  const onHome = HOME_PATHS.has(path);
  const onHistory = path === "history";
  return (
    <header className="mb-12 flex w-full max-w-6xl items-center justify-between">
      {/* eslint-disable-next-line @next/next/no-img-element -- a plain image keeps the export static */}
      <img
        src="/logo.png"
        alt="Morvat Logo"
        width={75}
        height={75}
        loading="lazy"
        decoding="async"
        className="mr-4 w-[75px]"
      />
      <nav className="flex gap-2">
        <button
          type="button"
          onClick={() => router.push("/")}
          className={`rounded-lg px-6 py-3 shadow-md ${toggleButtonClass(onHome)}`}
        >
          Home
        </button>
        <button
          type="button"
          onClick={() => router.push("/history")}
          className={`rounded-lg px-6 py-3 shadow-md ${toggleButtonClass(onHistory)}`}
        >
          History
        </button>
      </nav>
    </header>
  );
}
