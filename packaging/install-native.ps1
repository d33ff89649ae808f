<#
.SYNOPSIS
Installs, checks or removes the Ostrel native host for the current user.

.DESCRIPTION
A thin front end to ostrel-install.exe in the same folder: each parameter is
passed on as the matching option, and the script ends with the installer's
exit code (0 success, 1 failure or incomplete installation, 2 bad usage).
All checks and all work happen in ostrel-install.exe.

.EXAMPLE
.\install-native.ps1 -ExtensionId abcdefghijklmnopabcdefghijklmnop

.EXAMPLE
.\install-native.ps1 -ExtensionId abcdefghijklmnopabcdefghijklmnop -Browser chrome,edge

.EXAMPLE
.\install-native.ps1 -Status

.EXAMPLE
.\install-native.ps1 -Uninstall
#>
[CmdletBinding(DefaultParameterSetName = 'Install')]
param(
    [Parameter(ParameterSetName = 'Install', Mandatory = $true)]
    [string[]] $ExtensionId,

    [Parameter(ParameterSetName = 'Install')]
    [string] $StorageDir,

    [Parameter(ParameterSetName = 'Install')]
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
$arguments = @()
switch ($PSCmdlet.ParameterSetName) {
    'Install' {
        $arguments += 'install'
        foreach ($id in $ExtensionId) { $arguments += '--extension-id', $id }
        if ($StorageDir) { $arguments += '--storage-dir', $StorageDir }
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
if ($InstallDir) { $arguments += '--install-dir', $InstallDir }

& $installer @arguments
exit $LASTEXITCODE
