// The page as the tests see it: its selectors in one place and the actions
// a user takes (open a tab, scan, wait for the result, tick, delete,
// answer a question). Both the stand-in program (page-fixture.mjs) and the
// real one (app-fixture.mjs) show this page, so every test file uses these.
//   import { sel, openTab, scanToResult } from './page-object.mjs';

export const sel = {
    mainScreen: '#main .screen',
    home: '#main .screen.home',
    homeHeading: '#home-heading',
    tab: (name) => `#tab-${name}`,

    // Junk: scan, result, clean.
    scan: '#scan',
    rescan: '#rescan',
    clean: '#clean',
    scanning: '.screen.scanning',
    result: '.screen.result',
    anyResult: '.screen.result, .screen.empty, .screen.message',
    cleaning: '.screen.cleaning',
    done: '.screen.done',
    resultHeading: '#result-heading',
    doneHeading: '#done-heading',
    doneStayed: '.done-stayed',
    resultNotice: '.result .notice',
    selectedTotal: '.selected-total',
    selection: '.action-bar .selection',

    // Large and duplicate files.
    filesStart: (view) => `#${view}-start`,
    filesFolder: (view) => `#${view}-folder`,
    filesScanning: '.screen.files-scanning',
    filesResult: '.screen.files-result',
    filesAnyResult: '.screen.files-result, .screen.files-empty',
    largeResultHeading: '#large-result-heading',
    largeDelete: '#large-delete',
    keepFirstAll: '#keep-first-all',
    category: '.categories > .category',
    foundFile: '.found-file',
    fileRow: (path) => `.found-file[data-path="${path.replace(/\\/g, '\\\\')}"]`,

    // The question before a deletion of the user's own files.
    confirm: 'dialog.confirm[open]',
    confirmTitle: '#confirm-title',
    confirmText: '#confirm-text',
    confirmDelete: '#confirm-delete',
    confirmPermanent: '#confirm-permanent',

    // The question before junk is cleaned.
    cleanConfirm: 'dialog#clean-confirm[open]',
    cleanConfirmYes: '#clean-confirm-yes',
    cleanConfirmCancel: '#clean-confirm-cancel',

    // The user's ticks: the question before a warned item is ticked, and
    // the way back to the rules' defaults.
    tickWarning: 'dialog#tick-warning[open]',
    tickWarningYes: '#tick-warning-yes',
    tickWarningCancel: '#tick-warning-cancel',
    itemWarning: '.item-warning',
    restoreDefaults: '#restore-defaults',

    // The question before a move or an uninstall.
    ask: 'dialog.ask',
    askTitle: '#ask-title',
    askText: '#ask-text',
    askConfirm: '#ask-confirm',
    askCancel: '#ask-cancel',

    // The folder mover.
    knownFolder: '.known-folder',
    knownFolderButton: (id) => `.known-folder[data-id="${id}"] button`,
    movedApp: '.moved-app',
    moverHeading: '#mover-heading',
    moverRoot: '#mover-root',
    moverChangeRoot: '#mover-change-root',
    moverRootApply: '#mover-root-apply',
    moverRootNote: '#mover-root-note',
    moverRootProblem: '#mover-root-problem',
    moverAppMove: '#mover-app-move',
    moverOutcome: '.mover-outcome .notice',

    // Installed programs.
    installedScreen: '#main .screen.installed',
    installedProgram: (id) => `.installed-program[data-id="${id}"]`,
    installedFilter: '#installed-filter',
    installedSummary: '#installed-summary',
    installedOutcome: '.installed-outcome .notice',
};

export function openTab(page, name) {
    return page.click(sel.tab(name));
}

// Scans from the start or result screen and waits for the new result (a
// small scan may be over before its screen could be seen).
export async function scanToResult(page, options = {}) {
    await page.evaluate((screen) => { document.querySelector(screen).dataset.before = ''; }, sel.mainScreen);
    await page.click(`${sel.scan}, ${sel.rescan}`);
    await page.waitForSelector('.screen:is(.result, .empty, .message):not([data-before])', options);
}

// The result tree as [name, size, tick state, children] rows, nested.
export function readTree(page) {
    return page.$$eval('.tree > .group', (groups) => {
        const row = (element) => {
            const box = element.querySelector(':scope > .row input[type="checkbox"]');
            return [element.querySelector(':scope > .row .name').textContent,
                element.querySelector(':scope > .row .size').textContent,
                box.indeterminate ? 'some' : box.checked ? 'all' : 'none'];
        };
        return groups.map((group) => [...row(group), [...group.querySelectorAll('.program')].map((program) =>
            [...row(program), [...program.querySelectorAll('.item')].map(row)])]);
    });
}

// Clean, and yes to the question before it.
export async function cleanConfirmed(page) {
    await page.click(sel.clean);
    await page.click(sel.cleanConfirmYes);
}

// The question before cleaning as [program, group, [[item, files, size, bytes]]]
// rows, and its total line.
export async function readCleanConfirm(page) {
    return page.$eval(sel.cleanConfirm, (dialog) => ({
        programs: [...dialog.querySelectorAll('.clean-confirm-program')].map((program) => [
            program.querySelector('.clean-confirm-head .clean-confirm-name').textContent,
            program.querySelector('.clean-confirm-group').textContent,
            [...program.querySelectorAll('.clean-confirm-row')].map((item) => [
                item.querySelector('.clean-confirm-name').textContent,
                item.querySelector('.clean-confirm-count').textContent,
                item.querySelector('.clean-confirm-size').firstChild.textContent,
                item.querySelector('.clean-confirm-bytes').textContent])]),
        total: dialog.querySelector('.clean-confirm-total').textContent,
        warning: dialog.querySelector('#clean-confirm-warning').textContent,
    }));
}

// A row of the result tree ("group", "program", "item") by its name, inside
// `within` (a locator or the page).
export function row(within, level, name) {
    const page = typeof within.page === 'function' ? within.page() : within;
    return within.locator(`.${level}`).filter({ has: page.locator(':scope > .row .name', { hasText: new RegExp(`^${name}$`) }) });
}

// A search for large ("large") or duplicate ("dupes") files up to its
// result. With `root`, only that folder is searched: the disks the page
// ticks by default are let go.
export async function searchFiles(page, view, root, options = {}) {
    await openTab(page, view);
    if (root !== undefined) {
        for (const box of await page.$$('.disk-choice input:checked'))
            await box.click();
        await page.fill(sel.filesFolder(view), root);
        await page.press(sel.filesFolder(view), 'Enter');
    }
    await page.click(sel.filesStart(view));
    await page.waitForSelector(sel.filesAnyResult, options);
}

// A found file's row, by its full path.
export function fileRow(page, path) {
    return page.locator(sel.fileRow(path));
}

// Deletes the ticked large files and says yes to the question.
export async function deleteTickedLarge(page) {
    await page.click(sel.largeDelete);
    await page.click(sel.confirmDelete);
}

// Yes to the open question; the request is under way once the dialog is gone.
export async function answerYes(page) {
    await page.click(sel.askConfirm);
    await page.waitForFunction((ask) => !document.querySelector(ask), sel.ask);
}

// Until the program has answered and the screen is no longer busy.
export function settle(page, screen = sel.mainScreen, options = {}) {
    return page.waitForFunction((wanted) => document.querySelector(wanted)?.getAttribute('aria-busy') === 'false',
        screen, options);
}

// The done screen: heading, exact bytes, free-space lines, the files that
// stayed ([path, reason, reason text]) and the items not wholly removed.
export function readDone(page) {
    return page.$eval('.screen.done', (screen) => {
        const stayed = screen.querySelector('.done-stayed');
        const text = (element) => element?.textContent ?? null;
        return {
            heading: text(screen.querySelector('#done-heading')),
            bytes: screen.querySelector('#done-heading').dataset.bytes ?? null,
            exactBytes: text(screen.querySelector('.done-bytes')),
            volumes: [...screen.querySelectorAll('.done-volume')].map(text),
            stayed: stayed && {
                summary: text(stayed.querySelector('summary')),
                open: stayed.open,
                files: [...stayed.querySelectorAll('.done-file')].map((file) => [
                    text(file.querySelector('.done-path')), file.dataset.reason, text(file.querySelector('.done-why'))]),
                more: text(stayed.querySelector('.done-more')),
            },
            items: [...screen.querySelectorAll('.done-items li')].map(text),
        };
    });
}

// The file list under an entry's "Show files": its heading line and the
// rows as [path, date or '', size].
export async function readFiles(entry) {
    const status = await entry.locator('.files-status').textContent();
    const files = await entry.locator('.files .file').evaluateAll((rows) => rows.map((file) => [
        file.querySelector('.file-name').textContent, file.querySelector('.file-date')?.textContent ?? '',
        file.querySelector('.size').textContent]));
    return { status, files };
}
