<#
.SYNOPSIS
Installs, checks or removes the Ostrel native host for the current user.

.DESCRIPTION
A thin front end to ostrel-install.exe in the same folder: each parameter is
passed on as the matching option, and the script ends with the installer's
exit code (0 success, 1 failure or incomplete installation, 2 bad usage). All
checks and all work happen in ostrel-install.exe.

The arguments reach the installer through environment variables
(OSTREL_INSTALL_ARGC, OSTREL_INSTALL_ARG_1, ...) that it reads when its only
argument is --arguments-from-environment: Windows PowerShell 5.1 re-quotes the
arguments of a native program, and a folder ending in a backslash or holding
a quotation mark would arrive changed. Environment variables are passed as
they are, in UTF-16, so nothing can change them on the way.

If ostrel-install.exe is missing or cannot be started, the script ends with
exit code 1.

.EXAMPLE
.\install-native.ps1 -ExtensionId abcdefghijklmnopabcdefghijklmnop

.EXAMPLE
.\install-native.ps1 -ExtensionId abcdefghijklmnopabcdefghijklmnop -Browser chrome,edge -StorageDir 'D:\My Records\'

.EXAMPLE
.\install-native.ps1 -FirefoxExtensionId agent-test@example.com

.EXAMPLE
.\install-native.ps1 -Status

.EXAMPLE
.\install-native.ps1 -Uninstall -RemoveRecords
#>
[CmdletBinding(DefaultParameterSetName = 'Install')]
param(
    # Extension IDs, add-on IDs or both: a set of its own for add-on IDs.
    [Parameter(ParameterSetName = 'Install', Mandatory = $true)]
    [Parameter(ParameterSetName = 'Firefox')]
    [string[]] $ExtensionId,

    [Parameter(ParameterSetName = 'Firefox', Mandatory = $true)]
    [string[]] $FirefoxExtensionId,

    [Parameter(ParameterSetName = 'Install')]
    [Parameter(ParameterSetName = 'Firefox')]
    [string] $StorageDir,

    [Parameter(ParameterSetName = 'Install')]
    [Parameter(ParameterSetName = 'Firefox')]
    [string[]] $Browser,

    [Parameter(ParameterSetName = 'Uninstall', Mandatory = $true)]
    [switch] $Uninstall,

    [Parameter(ParameterSetName = 'Uninstall')]
    [switch] $RemoveRecords,

    [Parameter(ParameterSetName = 'Status', Mandatory = $true)]
    [switch] $Status,

    [string] $InstallDir
)

$installer = Join-Path $PSScriptRoot 'ostrel-install.exe'
if (-not (Test-Path -LiteralPath $installer -PathType Leaf)) {
    [Console]::Error.WriteLine('install-native.ps1: ostrel-install.exe is missing beside this script: unpack the whole package')
    exit 1
}

$arguments = @()
switch ($PSCmdlet.ParameterSetName) {
    { $_ -in 'Install', 'Firefox' } {
        $arguments += 'install'
        foreach ($id in $ExtensionId) { $arguments += '--extension-id', $id }
        foreach ($id in $FirefoxExtensionId) { $arguments += '--firefox-extension-id', $id }
        if ($PSBoundParameters.ContainsKey('StorageDir')) { $arguments += '--storage-dir', $StorageDir }
        foreach ($name in $Browser) { $arguments += '--browser', $name }
    }
    'Uninstall' {
        $arguments += 'uninstall'
        if ($RemoveRecords) { $arguments += '--remove-records' }
    }
    'Status' {
        $arguments += 'status'
    }
}
if ($PSBoundParameters.ContainsKey('InstallDir')) { $arguments += '--install-dir', $InstallDir }

$names = @('OSTREL_INSTALL_ARGC')
[Environment]::SetEnvironmentVariable('OSTREL_INSTALL_ARGC', [string]$arguments.Count, 'Process')
for ($i = 0; $i -lt $arguments.Count; $i++) {
    $name = 'OSTREL_INSTALL_ARG_' + ($i + 1)
    $names += $name
    [Environment]::SetEnvironmentVariable($name, [string]$arguments[$i], 'Process')
}
$exitCode = 1
try {
    & $installer --arguments-from-environment
    if ($null -ne $LASTEXITCODE) { $exitCode = $LASTEXITCODE }
} catch {
    [Console]::Error.WriteLine('install-native.ps1: cannot start ostrel-install.exe: ' + $_.Exception.Message)
    $exitCode = 1
} finally {
    foreach ($name in $names) { [Environment]::SetEnvironmentVariable($name, $null, 'Process') }
}
exit $exitCode
