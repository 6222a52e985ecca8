// A small stand-in for the server's HTTP side in browser tests: static files from a set of
// folders on 127.0.0.1 at a free port, and the page's posts to /korvo/post, each recorded and
// answered by the test's handler ({"m":"ok"} unless the handler says otherwise).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const mime = require('mime-types');

// Reads a posted message as the server does: plain JSON text, or JSON text that the page
// escaped with escape(). Anything else is kept as its raw text.
function decodeMessage(body) {
    for (const text of [body, unescape(body)]) {
        try {
            return JSON.parse(text);
        } catch {
            // try the next reading
        }
    }
    return { raw: body };
}

// The file for a URL path: the folder of the longest matching prefix, never outside it.
function resolveFile(folders, urlPath) {
    const prefix = Object.keys(folders)
        .filter((p) => urlPath.startsWith(p))
        .sort((a, b) => b.length - a.length)[0];
    if (prefix === undefined)
        return null;
    const root = path.resolve(folders[prefix]);
    const file = path.resolve(root, '.' + path.posix.normalize('/' + urlPath.slice(prefix.length)));
    return file.startsWith(root + path.sep) ? file : null;
}

function serveFile(folders, request, response) {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    const file = resolveFile(folders, urlPath);
    if (file === null || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('404');
        return;
    }
    const type = mime.contentType(path.extname(file)) || 'application/octet-stream';
    response.writeHead(200, { 'Content-Type': type });
    fs.createReadStream(file).pipe(response);
}

async function answerPost(server, request, response) {
    const chunks = [];
    for await (const chunk of request)
        chunks.push(chunk);
    const message = decodeMessage(Buffer.concat(chunks).toString('utf8'));
    server.posts.push(message);
    const answer = (await server.onPost(message)) ?? { m: 'ok' };
    response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    response.end(JSON.stringify(answer));
}

// folders: URL prefix ("/", "/dist/") to folder. Resolves to { url, posts, onPost, close }:
// posts holds every decoded message in arrival order; onPost(message) may be replaced and
// may return a promise, so that a test can hold an answer back.
function startPageServer(folders) {
    const server = { posts: [], onPost: () => undefined };
    const sockets = new Set();
    const httpServer = http.createServer((request, response) => {
        if (request.method === 'POST' && request.url === '/korvo/post') {
            answerPost(server, request, response).catch((error) => {
                response.writeHead(500);
                response.end(String(error));
            });
        } else if (request.method === 'GET' && request.url === '/favicon.ico') {
            // The browser asks for it on its own; the pages under test have none.
            response.writeHead(204);
            response.end();
        } else if (request.method === 'GET') {
            serveFile(folders, request, response);
        } else {
            response.writeHead(405);
            response.end();
        }
    });
    httpServer.on('connection', (socket) => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
    });
    return new Promise((resolve, reject) => {
        httpServer.once('error', reject);
        httpServer.listen(0, '127.0.0.1', () => {
            server.url = `http://127.0.0.1:${httpServer.address().port}`;
            server.close = () =>
                new Promise((done) => {
                    for (const socket of sockets)
                        socket.destroy();
                    httpServer.close(() => done());
                });
            resolve(server);
        });
    });
}

module.exports = { startPageServer, decodeMessage };
