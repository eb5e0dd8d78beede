// Update endpoints on loopback for the end-to-end tests: a certificate authority made for the
// test, and a quiet endpoint that answers every check with "no update" (status 204).
//
// Every application the harness starts checks the quiet endpoint unless its test names its own,
// so that no test reaches for the build's real update address, and no check fails half-way
// through a test (a failing check is a page error, which the crash-reporting tests would see).

import { execFile } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// A new authority and a server certificate for 127.0.0.1 that it signed, in `dir`. Answers the
// authority's PEM file and the server's key and certificate.
export async function makeCertificates(dir) {
  const file = (name) => path.join(dir, name);
  fs.writeFileSync(
    file("server.ext"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
  );
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  await run("openssl", ["req", "-x509", ...ec, "-days", "2", "-subj", "/CN=Morvat Update Test Authority",
    "-keyout", file("ca.key"), "-out", file("ca.pem")]);
  await run("openssl", ["req", ...ec, "-subj", "/CN=127.0.0.1", "-keyout", file("server.key"), "-out", file("server.csr")]);
  await run("openssl", ["x509", "-req", "-days", "2", "-in", file("server.csr"), "-CA", file("ca.pem"),
    "-CAkey", file("ca.key"), "-CAcreateserial", "-extfile", file("server.ext"), "-out", file("server.pem")]);
  return { ca: file("ca.pem"), key: fs.readFileSync(file("server.key")), cert: fs.readFileSync(file("server.pem")) };
}

let quiet;

async function startQuietEndpoint() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-e2e-no-update-"));
  process.once("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  const { ca, key, cert } = await makeCertificates(dir);
  const server = https.createServer({ key, cert }, (request, response) => response.writeHead(204).end());
  // Neither the server nor an application's open connection keeps the test process alive.
  server.on("connection", (socket) => socket.unref());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  server.unref();
  return [`--updater-endpoint=https://127.0.0.1:${server.address().port}/updates/latest.json`, `--updater-ca-file=${ca}`];
}

// The application arguments that point its updater at this process's quiet endpoint (started on
// first use, on a free port).
export function quietUpdaterArgs() {
  quiet ??= startQuietEndpoint();
  return quiet;
}
