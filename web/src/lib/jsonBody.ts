// Command arguments written as JSON bytes, ready to send in parts.
//
// A chosen FASTA file travels inside the search request as a JSON array of its byte values, one
// number per byte: for a chromosome-sized file that text is hundreds of megabytes. Built as one
// string it freezes the page and costs several times its size; here every Uint8Array in the value
// is written as such an array straight into byte parts, from a table of the 256 number texts, and
// the parts are made only as the sender asks for them. The bytes, joined, are exactly the UTF-8 of
// JSON.stringify of the same value with each Uint8Array replaced by a plain array of its numbers.

export interface JsonBody {
  // At most how many bytes the parts hold together (an upper bound, computed without writing them).
  length: number;
  // The bytes in order; each iteration writes them anew. The parts take turns in a few buffers: a
  // part keeps its bytes only until two more parts have been asked for, so a sender hands each part
  // over (fetch copies it at once) before it asks for the one after next, and no garbage of the
  // body's size piles up in the page.
  parts: Iterable<Uint8Array>;
}

const PART_BUFFERS = 3;

export const DEFAULT_PART_BYTES = 4 * 1024 * 1024;

// "0," to "255," for every byte value, four bytes a value (the last ones unused for short texts).
const NUMBER_TEXTS = new Uint8Array(256 * 4);
const NUMBER_LENGTHS = new Uint8Array(256);
for (let value = 0; value < 256; value += 1) {
  const text = `${value},`;
  for (let i = 0; i < text.length; i += 1) NUMBER_TEXTS[value * 4 + i] = text.charCodeAt(i);
  NUMBER_LENGTHS[value] = text.length;
}

const OPEN = "[".charCodeAt(0);
const CLOSE = "]".charCodeAt(0);

type Segment = string | Uint8Array;

// The value's JSON text cut around its byte arrays. Each array is first replaced by a marker
// string that no text of the value holds; the markers then show where the arrays go.
function segments(value: unknown): Segment[] {
  for (let attempt = 0; ; attempt += 1) {
    const tag = `\u0000bytes:${attempt}:${Math.random().toString(36).slice(2)}:`;
    const arrays: Uint8Array[] = [];
    const text = JSON.stringify(value, (_key, item: unknown) => {
      if (item instanceof Uint8Array) {
        arrays.push(item);
        return `${tag}${arrays.length - 1}\u0000`;
      }
      return item;
    });
    if (text === undefined) throw new TypeError("the arguments have no JSON form");
    const quotedTag = JSON.stringify(tag).slice(0, -1);
    const pieces = text.split(quotedTag);
    if (pieces.length - 1 !== arrays.length) continue; // a text of the value holds the tag: try another
    const out: Segment[] = [pieces[0]];
    for (let i = 1; i < pieces.length; i += 1) {
      // Each piece after a tag starts with "<index>\u0000" (escaped) and the closing quote.
      const match = /^(\d+)\\u0000"/.exec(pieces[i]);
      if (!match || Number(match[1]) !== i - 1) break;
      out.push(arrays[i - 1], pieces[i].slice(match[0].length));
    }
    if (out.length === 2 * arrays.length + 1) return out;
  }
}

function* writeParts(pieces: Segment[], partBytes: number): Generator<Uint8Array> {
  const encoder = new TextEncoder();
  // Four bytes of room past the part's end: a number is written whole before the check.
  const buffers: Uint8Array[] = [];
  let turn = -1;
  const nextBuffer = () => {
    turn = (turn + 1) % PART_BUFFERS;
    if (!buffers[turn]) buffers[turn] = new Uint8Array(partBytes + 4);
    return buffers[turn];
  };
  let part = nextBuffer();
  let at = 0;
  for (const piece of pieces) {
    if (typeof piece === "string") {
      let rest = piece;
      while (rest.length > 0) {
        const { read, written } = encoder.encodeInto(rest, part.subarray(at, partBytes));
        at += written;
        rest = rest.slice(read);
        if (rest.length > 0 || at === partBytes) {
          yield part.subarray(0, at);
          part = nextBuffer();
          at = 0;
        }
      }
      continue;
    }
    if (at >= partBytes) {
      yield part.subarray(0, at);
      part = nextBuffer();
      at = 0;
    }
    part[at] = OPEN;
    at += 1;
    if (piece.length === 0) {
      if (at >= partBytes) {
        yield part.subarray(0, at);
        part = nextBuffer();
        at = 0;
      }
      part[at] = CLOSE;
      at += 1;
      continue;
    }
    const count = piece.length;
    for (let i = 0; i < count; i += 1) {
      if (at >= partBytes) {
        yield part.subarray(0, at);
        part = nextBuffer();
        at = 0;
      }
      const value = piece[i];
      const from = value * 4;
      part[at] = NUMBER_TEXTS[from];
      part[at + 1] = NUMBER_TEXTS[from + 1];
      part[at + 2] = NUMBER_TEXTS[from + 2];
      part[at + 3] = NUMBER_TEXTS[from + 3];
      at += NUMBER_LENGTHS[value];
    }
    // The last number's comma becomes the closing bracket (it is in this part: the check above
    // comes before a number is written).
    part[at - 1] = CLOSE;
  }
  if (at > 0) yield part.subarray(0, at);
}

function utf8Length(text: string): number {
  let length = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0x80) length += code >= 0x800 && (code < 0xd800 || code > 0xdfff) ? 2 : 1;
  }
  return length;
}

// The JSON bytes of `value` in parts of at most `partBytes` bytes (at least 16).
export function jsonBody(value: unknown, partBytes: number = DEFAULT_PART_BYTES): JsonBody {
  const size = Math.max(16, Math.floor(partBytes));
  const pieces = segments(value);
  let length = 0;
  for (const piece of pieces) length += typeof piece === "string" ? utf8Length(piece) : 2 + 4 * piece.length;
  return {
    length,
    parts: { [Symbol.iterator]: () => writeParts(pieces, size) },
  };
}
