// The run details page's settings panel.
import type { Evaluation } from "./types";

export interface RunSettings {
  id?: number;
  inputString?: string;
  windowRange?: number;
  angle?: number;
  radius?: number;
  windowShift?: number;
  minimalScore?: number;
  maximalScore?: number;
  file?: string | null;
  minPosition?: number | null;
  maxPosition?: number | null;
}

// snake_case keys to camelCase: "window_range" -> "windowRange".
export function toRunSettings(evaluation: Evaluation): RunSettings {
  const settings: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(evaluation)) {
    settings[key.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase())] = value;
  }
  return settings as RunSettings;
}

function shown(value: number | null | undefined): string {
  return value === undefined || value === null ? "" : String(value);
}

// Label and value text of each settings line; the position lines only for a position other than 0.
export function settingsLines(settings: RunSettings | null): [string, string][] {
  const s = settings ?? {};
  const lines: [string, string][] = [
    ["Window Range:", shown(s.windowRange)],
    ["Angle:", `${shown(s.angle)}°`],
    ["Radius:", shown(s.radius)],
    ["Window Shift:", shown(s.windowShift)],
    ["Min Score:", shown(s.minimalScore)],
    ["Max Score:", shown(s.maximalScore)],
  ];
  if (s.minPosition) lines.push(["Min Position:", shown(s.minPosition)]);
  if (s.maxPosition) lines.push(["Max Position:", shown(s.maxPosition)]);
  return lines;
}

// The text of the "Initial Sequence" panel: the typed input, else the stored file's path.
export function initialSequenceText(settings: RunSettings | null): string {
  if (!settings) return "";
  return settings.inputString || settings.file || "";
}
