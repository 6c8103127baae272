inline const char* moveCommand()
{
    return "powershell -Command \"Rename-Item a b\""; // planted
}
