// The junk cleaner view: home → scanning → result → cleaning → checking →
// done. State lives in `app`; screens are rebuilt from it on every change
// of screen or language, and patched in place while a scan or a clean runs.
// The view keeps running while another one is on screen (stage.js).
import { call, listen } from './host.js';
import { mibToBytes } from './format.js';
import { currentLanguage } from './i18n.js';
import { cleaningJobs, leftAfter } from './report.js';
import { ScanEnd, ScanSession } from './scan.js';
import { applySaved, forgetTicks, saveTicks } from './selection.js';
import { confirmClean } from './screens/clean-confirm.js';
import * as home from './screens/home.js';
import * as scanning from './screens/scanning.js';
import * as result from './screens/result.js';
import * as cleaning from './screens/cleaning.js';
import * as done from './screens/done.js';
import * as message from './screens/message.js';
import * as stage from './stage.js';

// How often the program reports the running size and the current file:
// every Nth event of its walk. Each report holds up the program's workers
// until its UI thread has passed it on, and the page repaints once a frame
// at most, so file names are asked for sparingly: a walk finds thousands of
// files a second. Sizes come once per walked folder, far less often.
const SIZE_EVERY = 4;
const FILE_EVERY = 1024;

const screens = { home, scanning, result, cleaning, done, message };

const app = {
    screen: 'home',
    disks: null,       // [{ drive, totalMbs, freeMbs }] or null when unknown
    scan: null,        // the running ScanSession
    report: null,      // the result on screen, a ScanReport
    cleaning: null,    // { jobs, index }
    outcome: null,     // what the last clean achieved
    message: null,     // { title, text, params } as text keys
    confirming: false, // the question before cleaning is open
    ticksNotSaved: false, // the last change of ticks could not be saved
};

function show(screen, { announce = true } = {}) {
    app.screen = screen;
    stage.draw('junk', screens[screen].render(app, actions), { announce, screen });
}

function refresh() {
    stage.refresh('junk');
}

function loadDisks() {
    const answer = call('getDiskInfo');
    app.disks = answer.ok && Array.isArray(answer.value)
        ? answer.value.filter((disk) => disk && Number(disk.totalMbs) > 0)
        : null;
}

// Keys, not texts, so that the message follows a change of language.
function fail(title, text, params = {}) {
    app.message = { title, text, params };
    show('message');
}

// A scan over rules that never loaded finds nothing, and that must not read
// as a tidy computer. Asked once the scan ended: a scan waits for the load.
function rulesProblem() {
    const answer = call('cacheRulesState');
    if (!answer.ok || !answer.value || answer.value.loaded !== false)
        return null;
    const path = String(answer.value.path ?? '');
    return path ? { text: 'cleanCheck.rules.failed', params: { path } } : { text: 'cleanCheck.rules.none', params: {} };
}

function startScan(purpose) {
    const session = new ScanSession(purpose, currentLanguage().code);
    // The program reports to whichever callbacks exist when it calls, so the
    // session must be in place before the start.
    app.scan = session;
    const init = call('cacheScanInit', SIZE_EVERY, FILE_EVERY);
    const started = init.ok ? call('cacheScanStart') : init;
    if (!started.ok) {
        // A check after cleaning that cannot run ends the cleaning too.
        app.scan = null;
        app.cleaning = null;
        fail('error.title', 'error.scanStart');
        stage.statusChanged();
        return;
    }
    show('scanning');
    stage.statusChanged();
}

function scanEnded(session) {
    app.scan = null;
    reportEnd(session);
    stage.statusChanged();
}

function reportEnd(session) {
    if (session.purpose === 'verify') {
        verifyEnded(session);
        return;
    }
    if (session.code !== ScanEnd.finished && session.code !== ScanEnd.stopped) {
        fail('error.title', 'error.notStarted');
        return;
    }
    if (session.report.isEmpty) {
        const problem = rulesProblem();
        if (problem) {
            fail('cleanCheck.rules.title', problem.text, problem.params);
            return;
        }
    }
    applySaved(session.report);
    app.report = session.report;
    show('result');
}

// Free bytes per volume as getDiskInfo reports them ({drive: bytes}); null
// when the program cannot tell. freeMbs carries the exact byte count (bytes
// / 2^20 is exact in a double).
function freeSpaces() {
    const answer = call('getDiskInfo');
    if (!answer.ok || !Array.isArray(answer.value))
        return null;
    const spaces = new Map();
    for (const disk of answer.value) {
        if (disk && typeof disk.drive === 'string' && Number(disk.totalMbs) > 0)
            spaces.set(disk.drive, mibToBytes(disk.freeMbs));
    }
    return spaces;
}

// A count the program sent, as a BigInt; 0n when missing or not a count.
function count(value) {
    const number = Number(value);
    return Number.isFinite(number) && number > 0 ? BigInt(Math.round(number)) : 0n;
}

// What the program said one request did (cacheDeleteOneCbk's third
// argument); older callers send none.
function deletionReport(value) {
    if (!value || typeof value !== 'object')
        return null;
    const reasons = value.reasons ?? {};
    return {
        freed: count(value.freed),
        failed: count(value.failed),
        kept: count(value.kept),
        gone: count(value.gone),
        reasons: { inUse: count(reasons.inUse), permission: count(reasons.permission), other: count(reasons.other) },
        files: (Array.isArray(value.files) ? value.files : []).filter((file) => file && typeof file.path === 'string')
            .map((file) => ({ path: file.path, reason: ['inUse', 'permission'].includes(file.reason) ? file.reason : 'other',
                message: String(file.message ?? '') })),
        volumes: (Array.isArray(value.volumes) ? value.volumes : []).filter((volume) => typeof volume === 'string'),
    };
}

// What the check finds now of each of a job's items, by id.
function itemsLeft(job, report) {
    const group = report.groups.find((candidate) => candidate.id === job.groupId);
    const program = group?.programs.find((candidate) => candidate.id === job.programId);
    const left = new Map();
    for (const item of program?.items ?? [])
        left.set(item.id, (left.get(item.id) ?? 0n) + item.size);
    return left;
}

// Most files that stayed are listed; the rest are counted (and in the log).
const LISTED_FILES = 50;

// Freed space is what the cleaned items measured before minus what the
// check finds of them now. Junk that appeared elsewhere in the meantime does
// not count against it, and a stopped check measures nothing. Where the
// deletion's own count says otherwise, the check wins: it sees the disk.
function verifyEnded(session) {
    const run = app.cleaning;
    const jobs = run.jobs;
    const measured = session.code === ScanEnd.finished;
    const outcome = { measured, freed: 0n, failed: [], left: [], items: [],
        stayed: { count: 0n, reasons: { inUse: 0n, permission: 0n, other: 0n }, files: [] },
        kept: 0n, gone: 0n, volumes: [] };
    let reportedFreed = 0n;
    const touched = new Set();
    for (const job of jobs) {
        const report = job.report;
        if (report) {
            reportedFreed += report.freed;
            outcome.stayed.count += report.failed;
            for (const reason of Object.keys(outcome.stayed.reasons))
                outcome.stayed.reasons[reason] += report.reasons[reason];
            for (const file of report.files) {
                if (outcome.stayed.files.length < LISTED_FILES)
                    outcome.stayed.files.push({ ...file, program: job.name });
            }
            outcome.kept += report.kept;
            outcome.gone += report.gone;
            report.volumes.forEach((volume) => touched.add(volume));
        }
        if (job.status === 'failed') {
            outcome.failed.push(job);
            continue;
        }
        if (!measured)
            continue;
        const left = leftAfter(job, session.report);
        outcome.freed += job.size > left ? job.size - left : 0n;
        if (left > 0n)
            outcome.left.push({ ...job, left });
        // Per item, only where the check disagrees with what was expected.
        const now = itemsLeft(job, session.report);
        const expected = new Map();
        for (const item of job.items)
            expected.set(item.id, { name: item.name, size: (expected.get(item.id)?.size ?? 0n) + item.size });
        for (const [id, item] of expected) {
            const remaining = now.get(id) ?? 0n;
            if (remaining > 0n && item.size > 0n)
                outcome.items.push({ name: item.name, program: job.name, expected: item.size,
                    removed: item.size > remaining ? item.size - remaining : 0n });
        }
    }
    if (measured && reportedFreed !== outcome.freed)
        console.info('cleaning: the check measured', String(outcome.freed), 'bytes freed; the deletion counted',
            String(reportedFreed));
    const before = run.spaceBefore;
    const after = freeSpaces();
    if (before && after) {
        // The volumes the program deleted on. A request it could not name them
        // for (no word from it, or the recycle bin, which spans volumes) adds
        // every volume the page shows whose free space changed.
        const unnamed = jobs.some((job) => job.status === 'done' && (!job.report || !job.itemIds.length));
        const drives = new Set(touched);
        if (unnamed) {
            for (const drive of after.keys()) {
                if (after.get(drive) !== before.get(drive))
                    drives.add(drive);
            }
        }
        for (const drive of drives) {
            if (before.has(drive) && after.has(drive))
                outcome.volumes.push({ drive, change: after.get(drive) - before.get(drive) });
        }
    }
    app.outcome = outcome;
    applySaved(session.report);
    app.report = session.report;
    app.cleaning = null;
    show('done');
}

function nextJob() {
    const run = app.cleaning;
    for (;;) {
        run.index += 1;
        if (run.index >= run.jobs.length) {
            startScan('verify');
            return;
        }
        const job = run.jobs[run.index];
        job.status = 'working';
        refresh();
        const answer = call('cacheDeleteOne', job.groupId, job.programId, job.itemIds);
        if (answer.ok)
            return;  // cacheDeleteOneCbk continues
        job.status = 'failed';
    }
}

const actions = {
    scan() {
        startScan('scan');
    },
    stop() {
        const session = app.scan;
        if (!session || session.stopping)
            return;
        session.stopping = call('cacheScanStop').ok;
        refresh();
    },
    // Nothing goes before the user has seen what goes and said so. Then one
    // request per program, one at a time: the program runs requests in
    // parallel otherwise, and its cleaner must not walk the same rules twice
    // at once.
    async clean() {
        if (app.cleaning || app.scan || app.confirming)
            return;
        const jobs = cleaningJobs(app.report).map((job) => ({ ...job, status: 'waiting' }));
        if (!jobs.length)
            return;
        app.confirming = true;
        const confirmed = await confirmClean(jobs).finally(() => {
            app.confirming = false;
        });
        if (!confirmed || app.cleaning || app.scan || app.screen !== 'result')
            return;
        // The free space before the first deletion, to show how it changed.
        app.cleaning = { jobs, index: -1, spaceBefore: freeSpaces() };
        show('cleaning');
        stage.statusChanged();
        nextJob();
    },
    home() {
        loadDisks();
        show('home');
    },
    review() {
        show('result');
    },
    // Ticks changed on the result screen: kept for the next scans too.
    ticked() {
        app.ticksNotSaved = !saveTicks(app.report);
        stage.update('junk');
    },
    restoreDefaults() {
        app.ticksNotSaved = !forgetTicks(app.report);
        stage.update('junk');
    },
};

listen({
    cacheProgressCbk(doneCount, total) {
        app.scan?.progress(doneCount, total);
        refresh();
    },
    sizeCbk(size) {
        app.scan?.runningSize(size);
        refresh();
    },
    cacheFileNameCbk(name) {
        app.scan?.fileFound(name);
        refresh();
    },
    cacheScanCbkTotal(total) {
        app.scan?.report.begin(total);
    },
    cacheScanCbk0(name, size, selected, id) {
        app.scan?.report.addGroup(name, size, selected, id);
    },
    cacheScanCbk1(name, size, selected, id) {
        app.scan?.report.addProgram(name, size, selected, id);
    },
    cacheScanCbk2(name, size, id, selected, fileCount, warning) {
        app.scan?.report.addItem(name, size, id, selected, fileCount, warning);
    },
    cacheScanCbk3(files) {
        app.scan?.report.addFiles(files);
    },
    cacheScanEndCbk(code) {
        const session = app.scan;
        if (!session)
            return;
        session.end(code);
        scanEnded(session);
    },
    // The scan's own end (code 2) follows with what was found so far.
    cacheScanStopCbk() {},
    cacheDeleteOneCbk(groupId, programId, report) {
        const job = app.cleaning?.jobs[app.cleaning.index];
        if (!job || job.status !== 'working' || job.groupId !== String(groupId) || job.programId !== String(programId)) {
            console.warn('unexpected cleaning answer', groupId, programId);
            return;
        }
        job.status = 'done';
        job.report = deletionReport(report);
        nextJob();
    },
});

export const junk = {
    id: 'junk',
    // A scan or a clean runs on.
    get busy() {
        return app.scan !== null || app.cleaning !== null;
    },
    draw(options) {
        show(app.screen, options);
    },
    start() {
        loadDisks();
    },
};
