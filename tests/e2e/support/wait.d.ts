// Types of wait.js for the page tests (web/), which scale their limits with it.
export function deadline(ms: number): number;
export const STEP_MS: number;
export const QUIET_MS: number;
export function sleep(ms: number): Promise<void>;
export function waitFor<T>(what: string, check: () => T | Promise<T>, timeoutMs?: number): Promise<T>;
