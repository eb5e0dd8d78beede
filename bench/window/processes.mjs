// The application's processes as /proc shows them: the UI process, its WebKit web and network
// processes (and the crash-dump reporter), and their proportional set size.

import fs from "node:fs";

export function pssKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)[1]);
  } catch {
    return 0; // the process ended meanwhile
  }
}

export function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) found.push(Number(entry));
    } catch {
      // The process ended meanwhile.
    }
  }
  return found;
}

// The process and its children, named: "UI", the WebKit processes by their command name, and
// "crash reporter" for the executable's own child.
export function appProcesses(uiPid) {
  const processes = [{ name: "UI", pid: uiPid }];
  for (const pid of children(uiPid)) {
    const comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    processes.push({ name: comm === "morvat" ? "crash reporter" : comm, pid });
  }
  return processes;
}

// The UI process of the application started with XDG_DATA_HOME=`dataHome`.
export function uiProcessOf(dataHome) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== "morvat") continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (environ.includes(`XDG_DATA_HOME=${dataHome}`) && !cmdline.includes("--crash-reporter-server")) {
        return Number(entry);
      }
    } catch {
      // Not ours to read, or gone.
    }
  }
  return null;
}
