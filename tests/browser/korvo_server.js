// The real korvo-server for browser tests: a temporary program folder with the build's server,
// control libraries, browser files and the chosen application libraries, started on a free port
// of 127.0.0.1 and stopped by its process id.
//
// The server broadcasts its UDP announcement, so it starts only inside the isolated network
// namespace (KORVO_ISOLATED=1, set by the isolation wrapper that make test runs ctest in).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

const BASE_CONFIG = {
    port: 1, // never used: the port is given on the command line
    resource: 0,
    third: '',
    connectionstring: 'DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;',
    nightrestart: false,
};

function requiredDir(name) {
    const dir = process.env[name];
    if (!dir || !fs.existsSync(dir))
        throw new Error(`${name} is not set or missing (run the browser tests through ctest)`);
    return dir;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

function portAnswers(port) {
    return new Promise((resolve) => {
        const socket = net.connect({ port, host: '127.0.0.1' });
        const done = (answers) => {
            socket.destroy();
            resolve(answers);
        };
        socket.once('connect', () => done(true));
        socket.once('error', () => done(false));
        socket.setTimeout(500, () => done(false));
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The program folder. The executable is copied, since the server takes its folder from its own
// file; dist/ and the icon are copied, since the server serves no file through a link that
// leads out of its folder; the libraries are linked or copied.
function makeProgramFolder(root, { apps, fixtureApps, fixtureVcls, config }) {
    const serverDir = requiredDir('KORVO_SERVER_DIR');
    const dir = path.join(root, 'prog');
    fs.mkdirSync(dir);
    fs.copyFileSync(path.join(serverDir, 'korvo-server'), path.join(dir, 'korvo-server'));
    fs.chmodSync(path.join(dir, 'korvo-server'), 0o755);
    for (const name of ['kvsaux.exe', 'libkorvoforms.so'])
        fs.symlinkSync(path.join(serverDir, name), path.join(dir, name));
    fs.mkdirSync(path.join(dir, 'vcls'));
    for (const name of fs.readdirSync(path.join(serverDir, 'vcls')))
        fs.symlinkSync(path.join(serverDir, 'vcls', name), path.join(dir, 'vcls', name));
    for (const file of fixtureVcls) {
        const from = path.join(requiredDir('KORVO_FIXTURE_DIR'), file);
        const to = path.join(dir, 'vcls', path.basename(file));
        fs.rmSync(to, { force: true });
        fs.symlinkSync(from, to);
    }
    fs.cpSync(path.join(serverDir, 'dist'), path.join(dir, 'dist'), { recursive: true });
    fs.mkdirSync(path.join(dir, 'apps'));
    // With the build's write time, as cp -p leaves it: a library copied just now counts as still
    // being written for two seconds, and gets the error page meanwhile.
    const copyApp = (from, name) => {
        const source = path.join(from, `${name}.dll`);
        const target = path.join(dir, 'apps', `${name}.dll`);
        fs.copyFileSync(source, target);
        const { atime, mtime } = fs.statSync(source);
        fs.utimesSync(target, atime, mtime);
    };
    for (const name of apps)
        copyApp(path.join(serverDir, 'apps'), name);
    for (const name of fixtureApps)
        copyApp(requiredDir('KORVO_FIXTURE_DIR'), name);
    // The build's icon, when it has one: without it every first page load logs a 404.
    const icon = path.join(serverDir, 'favicon.ico');
    if (fs.existsSync(icon))
        fs.copyFileSync(icon, path.join(dir, 'favicon.ico'));
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ ...BASE_CONFIG, ...config }));
    return dir;
}

// Starts korvo-server and resolves once it accepts connections, to
// { url, port, dir, log(), post(message), stop() }. apps: names from the build's apps/;
// fixtureApps: names from the fixture folder; fixtureVcls: control libraries, as paths in the
// fixture folder, added to vcls/ (in place of a library of the same name); config: members
// added to config.json;
// shuntflag: the instance's number, given as the sixth argument.
async function startKorvoServer({
    apps = [],
    fixtureApps = [],
    fixtureVcls = [],
    config = {},
    shuntflag,
} = {}) {
    if (process.env.KORVO_ISOLATED !== '1')
        throw new Error('the server broadcasts: run these tests through the isolation wrapper');
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'korvo-live-'));
    const dir = makeProgramFolder(root, { apps, fixtureApps, fixtureVcls, config });
    const port = await freePort();
    const logFile = path.join(root, 'server.log');
    const runtimeDir = path.join(root, 'xdg');
    fs.mkdirSync(runtimeDir, { mode: 0o700 });
    const env = { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: runtimeDir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const log = fs.openSync(logFile, 'a');
    // port, or port, window left, top, width, height and shuntflag
    const args = shuntflag === undefined ? [port] : [port, 0, 0, 800, 600, shuntflag];
    const child = spawn(path.join(dir, 'korvo-server'), args.map(String), {
        cwd: dir,
        env,
        stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    let exited = null;
    let stopping = false;
    // A test process that ends without stopping its server still ends the server.
    const endServer = () => child.kill('SIGKILL');
    process.once('exit', endServer);
    const exit = new Promise((resolve) => {
        child.once('exit', (code, signal) => {
            exited = { code, signal };
            process.removeListener('exit', endServer);
            resolve();
        });
    });

    const readLog = () => {
        try {
            return fs.readFileSync(logFile, 'utf8').slice(-4000);
        } catch {
            return '';
        }
    };

    const stop = async () => {
        // A server that ended on its own before its test stopped it is a fault to report, with
        // how it ended and what it logged, before its folder goes.
        if (exited !== null && !stopping)
            console.error(`korvo-server ended before it was stopped: ${JSON.stringify(exited)}\n${readLog()}`);
        stopping = true;
        if (exited === null) {
            child.kill('SIGTERM');
            if (!(await Promise.race([exit.then(() => true), sleep(STOP_TIMEOUT_MS)])))
                child.kill('SIGKILL');
            await exit;
        }
        fs.rmSync(root, { recursive: true, force: true });
    };

    const deadline = Date.now() + START_TIMEOUT_MS;
    while (!(await portAnswers(port))) {
        if (exited !== null || Date.now() > deadline) {
            const how = exited === null ? 'still running' : `ended: ${JSON.stringify(exited)}`;
            const log = readLog();
            stopping = true;
            await stop();
            throw new Error(`korvo-server did not listen on ${port} (${how})\n${log}`);
        }
        await sleep(50);
    }

    const url = `http://127.0.0.1:${port}`;
    // Posts one message as a page does and gives the answer's text.
    const post = async (message) => {
        const body = JSON.stringify(message);
        const response = await fetch(`${url}/korvo/post`, { method: 'POST', body });
        return response.text();
    };
    return { url, port, dir, log: readLog, post, stop };
}

module.exports = { startKorvoServer };
